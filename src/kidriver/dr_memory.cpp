// The in-memory image driver "kidrvimg": draws into an image held in memory. Every
// display begin opens a level with its own image, colours and window; image begin
// sets the window, rows and clears write the image's pixels, display-format images
// take colour indices by the display driver's published settings, and a real-time
// mode hands out an 8-bit image and colour cells. Points, lines and image
// primitives are drawn in dr_draw.cpp.

#include <algorithm>

#include "dr_internal.h"

namespace {

using namespace dr;

constexpr KtBitfield kCapability = 0x5E2A;  // never display-capable (no 0x4)
// Upper limit on the cells a caller may ask for, and the palette size the controls answer while
// real-time mode is on.
constexpr KtNat32 kMaxCells = 256;

DrState *state() { return ks_id_state(); }

/* ---- the colour utilities of this driver ------------------------------------------------------ */

// The utilities act on the driver being served: this driver, pushed when a caller
// outside its call-backs (the module's end) needs them.
struct Served {
  DrState *s;
  bool pushed = false;
  explicit Served(DrState *state) : s(state) {
    // Pushes only when another driver is being served, so nested uses do not stack the driver
    // again. A failed push leaves the flag false and the destructor then pops nothing.
    if (s->image_driver && ks_id_served(s) != s->image_driver) pushed = ks_id_push_driver(s->image_driver, s) != nullptr;
  }
  ~Served() {
    if (pushed) ks_id_pop_driver(s);
  }
};

// Does nothing while the utilities are inactive, so callers need no check of their own. The flag
// is cleared before the terminate call, so controls read during it answer the defaults instead of
// the published settings.
KtStatus utils_reset(DrState *s) {
  if (!s->mem_utils) return 0;
  Served on(s);
  s->mem_utils = 0;
  return KiDriverTerminateImageUtils();
}

// Recomputes both stored indices from the RGB bytes. Needed whenever the utilities start, because
// colours set while they were inactive changed only their bytes and left the index as it was.
void level_indices(DrMemLevel *l) {
  l->colour_index = static_cast<KtInt32>(KiDriverIndexFromRGBNat8(l->colour));
  l->background_index = static_cast<KtInt32>(KiDriverIndexFromRGBNat8(l->background));
}

// Follows the display-capable driver: this driver converts colours and rows as that
// driver does, by the settings it published.
KtStatus follow_display(DrState *s, DrMemLevel *l) {
  // Asks the display driver again for conversion and amplitude, the two settings compared on each
  // call; the rest of the published record is used as it stands. The utilities are rebuilt only if
  // they are inactive or one of the two changed, while the row size is set again on every
  // successful pass.
  if (!l) return kFail;
  Served on(s);
  KtStatus st = 0;
  bool changed = false;
  if (const _KtDriver *dd = s->display_driver) {
    _data conversion = ki::data_none(), amplitude = ki::data_none();
    const KtStatus c = dd->control_get ? dd->control_get(KI_CONTROL_DRIVER_CONVERSION, &conversion) : kFail;
    const KtStatus a = dd->control_get ? dd->control_get(KI_CONTROL_DRIVER_DITHER_AMP, &amplitude) : kFail;
    st |= c | a;
    if (c == 0 && conversion.value.int32 != s->published.conversion) {
      s->published.conversion = conversion.value.int32;
      changed = true;
    }
    // Written as a negated equality so that not-a-number counts as a change; while either side is
    // one, the utilities are rebuilt on each call.
    if (a == 0 && !(amplitude.value.flt == s->published.amplitude)) {  // not-a-number differs too
      s->published.amplitude = amplitude.value.flt;
      changed = true;
    }
  }
  if (!s->mem_utils || changed) {
    // Running utilities were set up from the old settings, so they are terminated before they are
    // initialised again with the new ones.
    if (s->mem_utils) {
      s->mem_utils = 0;
      st |= KiDriverTerminateImageUtils();
    }
    s->mem_utils = 1;  // from here the controls answer the published settings
    const KtStatus init = KiDriverInitialiseImageUtils(s->published.format);
    st |= init;
    // An answer of not handled is tested beside real failures: either way no conversion is
    // installed, so the flag goes back to 0 and the level's indices stay untouched.
    if (KI_FAILED(init) || init == kNotHandled) {
      s->mem_utils = 0;
      return st;
    }
    level_indices(l);
  }
  // Rows cover the window and the pixels left of a start clamped to the image.
  if (const KtImage *image = l->image)
    st |= KiDriverSetImageSize(image->xmax - image->xmin + 1 + l->row_skip, image->ymax - image->ymin + 1);
  return st;
}

/* ---- levels ------------------------------------------------------------------------------------ */

void level_free(DrMemLevel *l, bool images) {
  // Destroys just the real-time image that this driver created. The image given through the image
  // control belongs to its caller and is left alone, even when images is true.
  if (images && l->realtime && l->realtime_owned) KiImageDestroy(l->realtime);
  KiDeallocate(l);
}

KtStatus display_begin(void) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  auto *l = static_cast<DrMemLevel *>(KiAllocate(sizeof(DrMemLevel)));
  if (!l) return kNoMemory;
  // Zeroing leaves the level with no image, no drawn area, no row skip and no outer level. The two
  // steps after it make the drawing colour opaque black and the background opaque white.
  std::memset(l, 0, sizeof *l);
  l->colour[3] = 255;
  std::memset(l->background, 255, sizeof l->background);
  // The line-clip window and the utilities' flag are shared by all levels, so their present values
  // are parked in the outer level before the new one can change them. Display end reads them back
  // in the same order: xmin, xmax, ymin, ymax.
  if (DrMemLevel *outer = s->mem_level) {
    l->outer = outer;
    const _KtDriver *d = ks_id_clip_driver(s);
    outer->clip[0] = d->clip_xmin;
    outer->clip[1] = d->clip_xmax;
    outer->clip[2] = d->clip_ymin;
    outer->clip[3] = d->clip_ymax;
    outer->saved_utils = s->mem_utils;
  }
  s->mem_level = l;
  return 0;
}

KtStatus display_end(void) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  DrMemLevel *l = s->mem_level;
  if (!l) {
    utils_reset(s);
    return kFail;
  }
  // With tracking on, the image's window becomes the area really drawn: a drawn area of x 10 to 20
  // leaves xmin 10 and xmax 20. The reported rectangle can reach past the image, hence the
  // clamping.
  if (s->track_region && l->drawn_valid && l->image) {
    KtImage *image = l->image;  // the drawn area, kept inside the image
    image->xmin = std::max(l->drawn[0], 0);
    image->xmax = std::min(l->drawn[1], image->width - 1);
    image->ymin = std::max(l->drawn[2], 0);
    image->ymax = std::min(l->drawn[3], image->height - 1);
  }
  // The outer pointer has to be read before the level holding it is freed.
  DrMemLevel *outer = l->outer;
  level_free(l, true);
  s->mem_level = outer;
  KtStatus st = 0;
  if (outer) {
    KiDriverInitLineClip(outer->clip[0], outer->clip[1], outer->clip[2], outer->clip[3]);
    // Brings the utilities back to the state they had when the nested level began: stopped if the
    // nested level started them, rebuilt if it stopped them, left as they are when both agree.
    if (s->mem_utils && !outer->saved_utils)
      st |= utils_reset(s);
    else if (!s->mem_utils && outer->saved_utils)
      st |= follow_display(s, outer);
  } else {
    st |= utils_reset(s);
  }
  (void)st;  // display end itself succeeds; the utilities report their own failures
  return 0;
}

/* ---- pixels ---------------------------------------------------------------------------------- */

KtStatus clear_window(DrState *s, DrMemLevel *l) {
  if (!l) return kFail;
  // Decoding comes first because the canvas needs the image's data pointer, which an image still
  // encoded may not have yet.
  if (l->image) KiImageDataDecode(l->image);
  if (s->mem_realtime) return kNotAvailable;
  DrCanvas c;
  if (KtStatus u = ks_id_mem_canvas(l, &c)) return u;
  if (!c.bytes) return kNotHandled;
  DrPen pen;
  if (!ks_id_mem_pen(c, l->background, l->background_index, &pen)) return kFail;
  // The fill excludes its end column, so the inclusive xmax is passed plus one. An empty window
  // has no rows or columns to visit and succeeds.
  for (KtInt32 y = c.ymin; y <= c.ymax; ++y) ks_id_mem_fill(c, pen, y, c.xmin, c.xmax + 1);
  return 0;
}

KtStatus clear(void) {
  DrState *s = state();
  return s ? clear_window(s, s->mem_level) : KI_COND_NOT_INIT;
}

// Image begin: the window of the following calls, inside the image.
KtStatus image_begin(KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  DrMemLevel *l = s->mem_level;
  if (!l) return kFail;
  KtImage *image = l->image;
  KtStatus st = image ? KiImageDataDecode(image) : 0;
  // The setting is copied into the level here, so a later change of the module control takes
  // effect at the next image begin and not in the middle of an image.
  l->set_at_origin = s->set_at_origin;
  if (!image) {
    ki::diagnostic(KI_STATUS_ERROR, 588, kModule);
    return st | kBadArg;
  }
  // Widened to 64 bits so that the differences and the negation below cannot overflow, even for a
  // window from the lowest to the highest 32-bit value.
  int64_t x0 = xmin, x1 = xmax, y0 = ymin, y1 = ymax;
  if (x0 > x1 || y0 > y1) {
    ki::diagnostic(KI_STATUS_ERROR, 589, kModule);
    return st | kBadArg;
  }
  // Moves the window to the origin while keeping its size: 100 to 199 becomes 0 to 99, and the old
  // start is kept below as the bias that later rows subtract.
  if (l->set_at_origin) {
    x1 -= x0;
    y1 -= y0;
    x0 = y0 = 0;
  }
  // A window that misses the image altogether is refused; one that overlaps it partly is clamped
  // further down with a warning.
  if (x1 < 0 || y1 < 0 || x0 >= image->width || y0 >= image->height) {
    ki::diagnostic(KI_STATUS_ERROR, 589, kModule);
    return st | kBadArg;
  }
  // Counts the pixels each row carries left of the image. With xmin -5 the window starts at 0 and
  // the skip is 5, so the sixth pixel of a row lands in column 0. After a move to the origin the
  // start is 0 and so is the skip.
  const int64_t skip = x0 < 0 ? -x0 : 0;
  bool clamped = x0 < 0 || y0 < 0 || x1 > image->width - 1 || y1 > image->height - 1;
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, image->width - 1);
  y1 = std::min<int64_t>(y1, image->height - 1);
  if (clamped) ki::diagnostic(KI_STATUS_WARNING, 590, kModule);
  image->xmin = static_cast<KtInt32>(x0);
  image->xmax = static_cast<KtInt32>(x1);
  image->ymin = static_cast<KtInt32>(y0);
  image->ymax = static_cast<KtInt32>(y1);
  l->row_skip = static_cast<KtInt32>(skip);
  l->bias_x = l->set_at_origin ? xmin : 0;
  l->bias_y = l->set_at_origin ? ymin : 0;
  // Gives the clipping functions the same clamped window, so lines and rows agree on what may be
  // written.
  KiDriverInitLineClip(image->xmin, image->xmax, image->ymin, image->ymax);
  if (image->format != KI_IMAGE_FORMAT_DISPLAY)
    st |= utils_reset(s);
  else if (s->published.valid)
    st |= follow_display(s, l);
  // Clearing comes last because it needs the new window and, for display-format images, the
  // background index that starting the utilities has just recomputed.
  if (s->clear) st |= clear_window(s, l);
  return st;
}

KtStatus image_end(void) { return 0; }
KtStatus image_type(KtInt32) { return 0; }

// The row of a scan line, or null when the row is not drawn; `status` says why.
unsigned char *row_start(DrState *s, KtInt32 y, DrCanvas *c, KtStatus *status) {
  *status = 0;
  // A null result with status 0 means the row was ignored, not that it failed, so callers return
  // the status either way. A non-null result may come with a failing status from the area report;
  // the row is then still written and the status handed back.
  DrMemLevel *l = s->mem_level;
  if (!l) {
    *status = kFail;
    return nullptr;
  }
  if ((*status = ks_id_mem_canvas(l, c))) return nullptr;
  const int64_t row = static_cast<int64_t>(y) - l->bias_y;
  if (row < 0 || row >= c->image->height) return nullptr;  // outside the image: ignored
  *status = ks_id_mem_report(s, l, *c, c->xmin, c->xmax, static_cast<KtInt32>(row), static_cast<KtInt32>(row));
  return c->data + static_cast<size_t>(row) * c->row_offset + static_cast<size_t>(c->xmin) * c->bytes;
}

// Pixels of a row: the window's columns, from the first pixel the caller's row gives
// for them.
KtInt32 row_pixels(const DrCanvas &c) { return c.xmax >= c.xmin ? c.xmax - c.xmin + 1 : 0; }

KtStatus scan_index(KtInt32 y, const KtNat32 *row) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  // Indices mean something only while the utilities are active, so rows are refused at other
  // times.
  if (!s->mem_utils) return kNotAvailable;
  if (!row) return kBad;
  DrCanvas c;
  KtStatus st;
  unsigned char *p = row_start(s, y, &c, &st);
  if (!p) return st;
  // Steps over the pixels left of the image; the address in the image already points at the
  // window's first column.
  const KtNat32 *in = row + s->mem_level->row_skip;
  const KtInt32 n = row_pixels(c);
  switch (c.bytes) {
    case 1:
      for (KtInt32 i = 0; i < n; ++i) p[i] = static_cast<KtNat8>(in[i]);
      break;
    case 3:
    case 4:
      // Splits an index from the high byte down, matching the way the pen stores one: 0x123456 is
      // written as 0x12, 0x34, 0x56, and a 4-byte pixel gets 255 after them.
      for (KtInt32 i = 0; i < n; ++i, p += c.bytes) {
        p[0] = static_cast<KtNat8>(in[i] >> 16);
        p[1] = static_cast<KtNat8>(in[i] >> 8);
        p[2] = static_cast<KtNat8>(in[i]);
        if (c.bytes == 4) p[3] = 255;
      }
      break;
    default: break;
  }
  return st;
}

// 8-bit RGB or RGBA rows (the utilities, when active, take RGB rows before this).
template <int In> KtStatus scan_bytes(KtInt32 y, const KtNat8 *row) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  if (!row) return kBad;
  if (In == 4 && s->mem_utils) {
    // An RGBA row for a display image: its colours go through the installed conversion.
    DrCanvas c;
    if (!s->mem_level) return kFail;
    if (KtStatus u = ks_id_mem_canvas(s->mem_level, &c)) return u;
    // The converted row includes the skipped pixels, since the utilities' row size was set to
    // cover them and the index row function does the skipping later. Dropping them here as well
    // would shift the row.
    const KtInt32 n = row_pixels(c) + s->mem_level->row_skip;
    // The module's row buffer may hold this very row: a buffer of this driver's own.
    if (!ks_id_reserve(&s->mem_row, &s->mem_row_capacity, static_cast<size_t>(n) * 3)) return KI_COND_NO_MEMORY;
    auto *rgb = static_cast<KtNat8 *>(s->mem_row);
    for (KtInt32 i = 0; i < n; ++i) std::memcpy(rgb + 3 * i, row + 4 * i, 3);
    // Reads the slot of the driver being called instead of calling this driver's RGB function
    // directly, so that whatever conversion sits in the slot takes the row.
    auto f = dr_fn<KtDriverScanNat8Func>(s->top->slots[KI_CALLBACK_DRIVER_SCAN_RGB_NAT8 & 0xFFu]);
    return f ? f(y, rgb) : kNotAvailable;
  }
  DrCanvas c;
  KtStatus st;
  unsigned char *p = row_start(s, y, &c, &st);
  if (!p) return st;
  const KtNat8 *in = row + static_cast<size_t>(s->mem_level->row_skip) * In;
  const KtInt32 n = row_pixels(c);
  // Equal layouts are copied whole, which keeps the caller's alpha in a 4-byte image. Mixed
  // layouts go pixel by pixel below: alpha is dropped for 3-byte pixels and set to 255 when an RGB
  // row fills 4-byte ones.
  if (c.bytes == 3 && In == 3) {
    std::memcpy(p, in, static_cast<size_t>(n) * 3);
  } else if (c.bytes == 4 && In == 4) {
    std::memcpy(p, in, static_cast<size_t>(n) * 4);
  } else if (c.bytes == 3 || c.bytes == 4) {
    for (KtInt32 i = 0; i < n; ++i, p += c.bytes, in += In) {
      p[0] = in[0];
      p[1] = in[1];
      p[2] = in[2];
      if (c.bytes == 4) p[3] = 255;
    }
  } else if (c.bytes == 1) {
    return st | kNotAvailable;  // an 8-bit image takes indices, not colours
  }
  return st;
}

/* ---- colours -------------------------------------------------------------------------------------- */

void store_colour(DrState *s, DrMemLevel *l, bool background, const KtNat8 *rgb) {
  KtNat8 *target = background ? l->background : l->colour;
  std::memcpy(target, rgb, 3);
  target[3] = 255;
  // While the utilities are inactive the index keeps its old value; it is computed from the stored
  // bytes once they start.
  if (s->mem_utils)
    (background ? l->background_index : l->colour_index) = static_cast<KtInt32>(KiDriverIndexFromRGBNat8(rgb));
}

template <bool Background> KtStatus colour(const KtNat8 *rgb) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  DrMemLevel *l = s->mem_level;
  if (!l) return kFail;
  if (!rgb) return kBad;
  store_colour(s, l, Background, rgb);
  return 0;
}

/* ---- real-time mode --------------------------------------------------------------------------------- */

KtStatus rt_initialise(void) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  s->mem_realtime = 1;
  s->mem_refresh = 0;
  return 0;
}

KtStatus rt_terminate(void) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  // The array given out by the colour-cell function is freed here, so callers must not use it
  // after real-time mode ends.
  KiDeallocate(s->mem_cells);
  s->mem_cells = nullptr;
  // Only the current level's real-time image goes now. Outer levels keep theirs until they are
  // freed.
  if (DrMemLevel *l = s->mem_level) {
    if (l->realtime && l->realtime_owned) KiImageDestroy(l->realtime);
    l->realtime = nullptr;
    l->realtime_owned = 0;
  }
  s->mem_realtime = 0;
  return 0;
}

KtStatus set_colour_cells(void *, KtNat32 **cells, KtNat32 count) {
  DrState *s = state();
  if (!s) return KI_COND_NOT_INIT;
  // Cleared before any check, so a failing call leaves the caller with null and not with an old
  // pointer.
  if (cells) *cells = nullptr;
  if (count > kMaxCells) return kBadArg;
  if (!s->mem_realtime) return kNotHandled;
  // A count of 0 still allocates one element, so success gives a real array even for no cells.
  auto *numbers = static_cast<KtNat32 *>(KiAllocate((count ? count : 1) * static_cast<KtNat32>(sizeof(KtNat32))));
  if (!numbers) return kFail;
  for (KtNat32 i = 0; i < count; ++i) numbers[i] = i;
  // The old array is released only once the new one exists; when allocation fails the earlier
  // cells stay valid. The state owns the array, and the caller's pointer lasts until the next
  // successful call or the end of real-time mode.
  KiDeallocate(s->mem_cells);
  s->mem_cells = numbers;
  if (cells) *cells = numbers;
  return 0;
}

// Answers the image real-time output is drawn into.
KtImage *bitblt(KtImage *) {
  DrState *s = state();
  if (!s || !s->mem_realtime) return nullptr;
  DrMemLevel *l = s->mem_level;
  if (!l) return nullptr;
  // Tries the cheapest source first: the image made or found earlier for this level, then the
  // level's own image if it is 8-bit, and last a new image of the level's size, which the level
  // then owns.
  if (l->realtime) return l->realtime;
  if (l->image && l->image->format == KI_IMAGE_FORMAT_8BIT) return l->image;
  // The level's sizes are unsigned but an image's are signed, so zero and anything above the
  // signed range is refused before the casts.
  if (!l->width || !l->height || l->width > 0x7FFFFFFFu || l->height > 0x7FFFFFFFu) return nullptr;
  KtImage *image = KiKirtImageCreate();
  if (!image) return nullptr;
  image->width = static_cast<KtInt32>(l->width);
  image->height = static_cast<KtInt32>(l->height);
  if (KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  l->realtime = image;
  l->realtime_owned = 1;
  return image;
}

KtStatus update(KtImage *) {
  DrState *s = state();
  return s && s->mem_realtime ? 0 : kWrongState;
}

KtStatus refresh(void) {
  DrState *s = state();
  return s && s->mem_realtime && s->mem_refresh ? 0 : kNotAvailable;
}

/* ---- controls ------------------------------------------------------------------------------------------ */

_data enum_of(KtInt32 v) {
  // The payload stays an integer; only the type tag is changed, so readers see an enumeration.
  _data d = ki::data_int32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

KtStatus size_control(DrMemLevel *l, bool set, bool width, _data *value) {
  if (!l) return kBadArg;
  KtNat32 &field = width ? l->width : l->height;
  if (!set) return ki::answer(value, ki::data_nat32(field));
  // Once an image is attached its size rules, and a set merely confirms it: for an image 640 wide,
  // 640 succeeds and 641 is refused. The sign test keeps a negative size from matching a large
  // unsigned value after the cast.
  if (l->image) {
    const KtInt32 actual = width ? l->image->width : l->image->height;
    return actual >= 0 && value->value.nat32 == static_cast<KtNat32>(actual) ? 0 : kBadArg;
  }
  field = value->value.nat32;
  return 0;
}

KtStatus ks_id_image_control_variable(bool set, KtNat32 key, _data *value) {
  DrState *s = state();
  if (!s || !value) return kBad;
  DrMemLevel *l = s->mem_level;
  // The published settings are answered only while the utilities are marked active. That is why
  // the flag is raised before they are initialised: they read their settings through these
  // controls.
  const bool published = s->mem_utils != 0;
  const DrPublished &p = s->published;
  switch (key) {
    case KI_CONTROL_DRIVER_WIDTH: return size_control(l, set, true, value);
    case KI_CONTROL_DRIVER_HEIGHT: return size_control(l, set, false, value);
    case KI_CONTROL_DRIVER_IMAGE:
      if (!l) return kBadArg;
      if (!set) return ki::answer(value, ki::data_ptr(l->image));
      // The pointer is stored as given, without taking ownership, and the level's size follows it;
      // a null image or a size that is not positive resets the size to 0.
      l->image = static_cast<KtImage *>(value->value.ptr);
      l->width = l->image && l->image->width > 0 ? static_cast<KtNat32>(l->image->width) : 0;
      l->height = l->image && l->image->height > 0 ? static_cast<KtNat32>(l->image->height) : 0;
      return 0;
    case KI_CONTROL_DRIVER_RT_REFRESH:
      if (!set) return ki::answer(value, ki::data_bool(s->mem_realtime ? s->mem_refresh : 0));
      if (s->mem_realtime)
        s->mem_refresh = value->value.boolean ? 1 : 0;
      else
        *value = ki::data_bool(0);  // outside real-time mode nothing is kept
      return 0;
    case KI_CONTROL_DRIVER_NAME:
    case KI_CONTROL_DRIVER_BUFFER:
      if (set) return kBadArg;
      return ki::answer(value, key == KI_CONTROL_DRIVER_NAME ? ki::data_string(kImageName) : ki::data_ptr(nullptr));
    default: break;
  }
  _data answer = ki::data_none();
  switch (key) {
    case KI_CONTROL_DRIVER_GAMMA: answer = ki::data_float(published ? p.gamma : 1.0f); break;
    case KI_CONTROL_DRIVER_CONVERSION: answer = enum_of(published ? p.conversion : KI_CONVERSION_NEAREST_RGB); break;
    case KI_CONTROL_DRIVER_RGB_BASE: answer = ki::data_int32(published ? p.base : 0); break;
    case KI_CONTROL_DRIVER_RGB_SIZE: answer = ki::data_int32(published ? p.size : 256); break;
    // The default multipliers put red, green and blue in separate bytes: colour 1, 2, 3 gives
    // 0x10000 + 2 * 256 + 3 = 0x010203, the byte order in which rows and pens unpack an index.
    case KI_CONTROL_DRIVER_RGB_R_MULT: answer = ki::data_nat32(published ? p.mult[0] : 0x10000); break;
    case KI_CONTROL_DRIVER_RGB_G_MULT: answer = ki::data_nat32(published ? p.mult[1] : 256); break;
    case KI_CONTROL_DRIVER_RGB_B_MULT: answer = ki::data_nat32(published ? p.mult[2] : 1); break;
    case KI_CONTROL_DRIVER_DITHER_AMP: answer = ki::data_float(published ? p.amplitude : 0.0f); break;
    case KI_CONTROL_DRIVER_PALETTE_CELLS: answer = ki::data_nat32(s->mem_realtime ? kMaxCells : 0); break;
    case KI_CONTROL_DRIVER_CAPABILITY: answer = ki::data_bits(kCapability); break;
    case KI_CONTROL_DRIVER_RGB_R_MASK:
    case KI_CONTROL_DRIVER_RGB_G_MASK:
    case KI_CONTROL_DRIVER_RGB_B_MASK:
      if (!published) return kNotAvailable;
      // Indexing by the distance from the red key relies on the three mask keys being consecutive,
      // in the order red, green, blue.
      answer = ki::data_nat32(p.mask[key - KI_CONTROL_DRIVER_RGB_R_MASK]);
      break;
    default: return kBadArg;
  }
  // Controls that reach this point are read-only: a set of a known key answers not available,
  // while an unknown key has already been refused as a bad argument.
  return set ? kNotAvailable : ki::answer(value, answer);
}

KtStatus control_set(KtNat32 key, _data *value) { return ks_id_image_control_variable(true, key, value); }
KtStatus control_get(KtNat32 key, _data *value) { return ks_id_image_control_variable(false, key, value); }

/* ---- call-backs ------------------------------------------------------------------------------------------ */

KtFunc image_call_back(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN: return ki::as_func(display_begin);
    case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(display_end);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(image_begin);
    case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(image_end);
    case KI_CALLBACK_DRIVER_CLEAR: return ki::as_func(clear);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8: return ki::as_func(colour<false>);
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8: return ki::as_func(colour<true>);
    case KI_CALLBACK_DRIVER_SCAN_INDEX: return ki::as_func(scan_index);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(scan_bytes<3>);
    case KI_CALLBACK_DRIVER_POINT2: return ki::as_func(ks_id_mem_point);
    case KI_CALLBACK_DRIVER_LINE2: return ki::as_func(ks_id_mem_line);
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(image_type);
    case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE: return ki::as_func(ks_id_mem_primitive);
    case KI_CALLBACK_DRIVER_REFRESH: return ki::as_func(refresh);  // answers only in real-time mode
    case KI_CALLBACK_DRIVER_RT_INITIALISE: return ki::as_func(rt_initialise);
    case KI_CALLBACK_DRIVER_RT_TERMINATE: return ki::as_func(rt_terminate);
    case KI_CALLBACK_DRIVER_SET_COLOUR_CELLS: return ki::as_func(set_colour_cells);
    case KI_CALLBACK_DRIVER_BITBLT: return ki::as_func(bitblt);
    case KI_CALLBACK_DRIVER_UPDATE: return ki::as_func(update);
    case KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8: return ki::as_func(scan_bytes<4>);
    default: return nullptr;
  }
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // Only a get is accepted, so these functions cannot be replaced through this call. An id this
  // driver has no function for still succeeds, with a null word.
  if (operation != KI_CALLBACK_GET || !word) return kBad;
  *word = image_call_back(id);
  return 0;
}

void levels_free(DrState *s, bool images) {
  for (DrMemLevel *l = s->mem_level; l;) {
    DrMemLevel *outer = l->outer;
    level_free(l, images);
    l = outer;
  }
  s->mem_level = nullptr;
}

}  // namespace

/* ---- what drawing shares --------------------------------------------------------------------------------- */

KtStatus ks_id_mem_canvas(DrMemLevel *l, DrCanvas *c) {
  KtImage *image = l ? l->image : nullptr;
  if (!image || !image->data) return kFail;
  switch (image->format) {
    case KI_IMAGE_FORMAT_RGB:
      // RGB and 8-bit images must have a matching depth. Display and float images pass with any
      // depth, and one that cannot be drawn shows up as 0 bytes per pixel, which callers test.
      if (image->depth != 24 && image->depth != 32) return kFail;
      break;
    case KI_IMAGE_FORMAT_8BIT:
      if (image->depth != 8) return kFail;
      break;
    case KI_IMAGE_FORMAT_DISPLAY:
    case KI_IMAGE_FORMAT_FLOAT: break;
    default: return kFail;
  }
  // Keeps the window inside the image, which the unchecked pixel writes depend on. The sums are
  // done in 64 bits so that adding one to the largest xmax cannot wrap.
  if (image->xmin < 0 || image->ymin < 0 || image->width < static_cast<int64_t>(image->xmax) + 1 ||
      image->height < static_cast<int64_t>(image->ymax) + 1)
    return kFail;
  c->bytes = image->depth == 8 ? 1 : image->depth == 24 ? 3 : image->depth == 32 ? 4 : 0;
  // A row must hold every pixel up to xmax: with xmax 99 and 3 bytes per pixel the row offset has
  // to be at least 300.
  if (c->bytes && image->row_offset < (static_cast<int64_t>(image->xmax) + 1) * c->bytes) return kFail;
  c->image = image;
  c->data = static_cast<unsigned char *>(image->data);
  c->row_offset = image->row_offset > 0 ? static_cast<size_t>(image->row_offset) : 0;
  c->xmin = image->xmin;
  c->xmax = image->xmax;
  c->ymin = image->ymin;
  c->ymax = image->ymax;
  c->format = image->format;
  return 0;
}

bool ks_id_mem_pen(const DrCanvas &c, const KtNat8 *rgba, KtInt32 index, DrPen *pen) {
  std::memset(pen->bytes, 0, sizeof pen->bytes);
  // One-byte pixels take the index whatever the format is; the colour bytes are not looked at.
  if (c.bytes == 1) {
    pen->bytes[0] = static_cast<KtNat8>(index);
    return true;
  }
  if (c.bytes != 3 && c.bytes != 4) return true;  // nothing is drawn at this depth
  if (c.format == KI_IMAGE_FORMAT_RGB) {
    // Four bytes are copied even for 24-bit images; the writers use as many as a pixel has, so the
    // alpha is then left out.
    std::memcpy(pen->bytes, rgba, 4);
    return true;
  }
  if (c.format == KI_IMAGE_FORMAT_DISPLAY) {
    pen->bytes[0] = static_cast<KtNat8>(index >> 16);
    pen->bytes[1] = static_cast<KtNat8>(index >> 8);
    pen->bytes[2] = static_cast<KtNat8>(index);
    pen->bytes[3] = 255;
    return true;
  }
  // What is left is a colour for a 3- or 4-byte pixel in a format that takes neither RGB bytes nor
  // a packed index, such as float.
  return false;
}

// Does no clipping: the caller keeps the row and both ends inside the window. The end x1 is not
// written, and an empty or reversed span is ignored.
void ks_id_mem_fill(const DrCanvas &c, const DrPen &p, KtInt32 y, KtInt32 x0, KtInt32 x1) {
  if (x1 <= x0 || !c.bytes) return;
  unsigned char *q = c.data + static_cast<size_t>(y) * c.row_offset + static_cast<size_t>(x0) * c.bytes;
  const size_t n = static_cast<size_t>(x1 - x0);
  if (c.bytes == 1) {
    std::memset(q, p.bytes[0], n);
    return;
  }
  // The first pixel, then what is filled so far copied after itself: a span costs
  // a few block copies rather than one per pixel.
  const size_t pixel = static_cast<size_t>(c.bytes), total = n * pixel;
  std::memcpy(q, p.bytes, pixel);
  // The filled part doubles until the rest is shorter: five 3-byte pixels grow from 3 to 6, 12 and
  // 15 bytes. A step is at most what is already filled, so source and target do not overlap, as
  // memcpy requires.
  for (size_t done = pixel; done < total;) {
    const size_t step = std::min(done, total - done);
    std::memcpy(q + done, q, step);
    done += step;
  }
}

KtStatus ks_id_mem_report(DrState *s, DrMemLevel *l, const DrCanvas &c, KtInt32 xmin, KtInt32 xmax, KtInt32 ymin,
                          KtInt32 ymax) {
  if (!s->track_region) return 0;
  // The first rectangle simply becomes the drawn area. There is nothing around it to paint, so the
  // format is not checked yet.
  if (!l->drawn_valid) {
    l->drawn[0] = xmin;
    l->drawn[1] = xmax;
    l->drawn[2] = ymin;
    l->drawn[3] = ymax;
    l->drawn_valid = 1;
    return 0;
  }
  if (c.format != KI_IMAGE_FORMAT_RGB && c.format != KI_IMAGE_FORMAT_DISPLAY) return kFail;
  const KtInt32 old[4] = {l->drawn[0], l->drawn[1], l->drawn[2], l->drawn[3]};
  const KtInt32 now[4] = {xmin, xmax, ymin, ymax};
  // The smallest box around the old area and the new rectangle. With x 0 to 9, y 0 to 9 drawn and
  // x 20 to 29, y 5 to 14 added, it is x 0 to 29, y 0 to 14.
  const KtInt32 box[4] = {std::min(old[0], xmin), std::max(old[1], xmax), std::min(old[2], ymin),
                          std::max(old[3], ymax)};
  DrPen pen;
  ks_id_mem_pen(c, l->background, l->background_index, &pen);
  // What the grown area adds is painted with the background, inside the window.
  const KtInt32 top = std::max(box[2], c.ymin), bottom = std::min(box[3], c.ymax);
  for (KtInt32 y = top; y <= bottom; ++y) {
    // The parts of the box's row that neither rectangle covers.
    int64_t cuts[2][2];
    int n = 0;
    for (const KtInt32 *r : {old, now})
      if (y >= r[2] && y <= r[3]) {
        cuts[n][0] = r[0];
        cuts[n][1] = r[1];
        ++n;
      }
    // Sorted by left edge so that one sweep to the right finds the gaps. In the example above, row
    // 7 has cuts 0 to 9 and 20 to 29 and paints 10 to 19; row 12 has only the second and paints 0
    // to 19.
    if (n == 2 && cuts[1][0] < cuts[0][0]) std::swap(cuts[0], cuts[1]);
    int64_t x = box[0];
    auto paint = [&](int64_t from, int64_t to) {  // inclusive
      from = std::max<int64_t>(from, c.xmin);
      to = std::min<int64_t>(to, c.xmax);
      if (from <= to) ks_id_mem_fill(c, pen, y, static_cast<KtInt32>(from), static_cast<KtInt32>(to + 1));
    };
    for (int i = 0; i < n; ++i) {
      if (cuts[i][0] > x) paint(x, cuts[i][0] - 1);
      // Taking the larger value keeps the sweep from stepping back when the second cut lies inside
      // the first.
      x = std::max(x, cuts[i][1] + 1);
    }
    if (x <= box[1]) paint(x, box[1]);
  }
  // The box is stored without clipping to the window; display end clamps it to the image.
  std::memcpy(l->drawn, box, sizeof box);
  return 0;
}

// Refreshes the drawing colour alone; the background's index is not touched.
void ks_id_mem_refresh_index(DrState *s, DrMemLevel *l) {
  if (s->mem_utils) l->colour_index = static_cast<KtInt32>(KiDriverIndexFromRGBNat8(l->colour));
}

void ks_id_mem_release(DrState *s) {
  // Real-time images are not destroyed here, only the level records. The utilities' flag is
  // likewise cleared below without terminating them, so a caller that wants either done must do it
  // before this call.
  levels_free(s, false);
  KiDeallocate(s->mem_cells);
  KiDeallocate(s->mem_row);
  s->mem_cells = nullptr;
  s->mem_row = nullptr;
  s->mem_row_capacity = 0;
  s->mem_realtime = s->mem_refresh = s->mem_utils = 0;
}

/* ---- the driver's entry ------------------------------------------------------------------------------------ */

KtStatus kidrvimg_entry(KtNat32 query, _data *answer) {
  static constexpr DrBuiltInEntry kEntry{kImageName, control_set, control_get, call_back, ks_id_init_kidrvimg,
                                         ks_id_term_kidrvimg};
  return ks_id_builtin_entry(kEntry, query, answer);
}

// The member pointer tells the shared creation function which field of the state records the new
// driver; the functions here later find it there.
KtStatus ks_id_init_kidrvimg(void) { return ks_id_builtin_create(kidrvimg_entry, &DrState::image_driver); }

// Every level from the current one outward, then the colour utilities.
KtStatus ks_id_term_kidrvimg(void) {
  DrState *s = state();
  if (!s) return 0;
  levels_free(s, true);
  // Has to come before the release below, which clears the utilities' flag and would turn this
  // reset into a no-op.
  KtStatus st = utils_reset(s);
  ks_id_mem_release(s);
  return st;
}
