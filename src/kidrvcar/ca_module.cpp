// Module 128, "kidrvcar": the window display driver. Rows and vectors go into an
// off-screen buffer of 0, R, G, B pixels the size of the image; the buffer is
// copied into the window on request and every 0.3 s while an image is open.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ca_backend.h"
#include "ki_image_file.hpp"
#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kidriver.h"
#include "kidrvcar.h"

namespace ca {
namespace {

constexpr const char *kName = "kidrvcar";
constexpr const char *kBanner = "RAVD 7.77.1 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07077301u;
constexpr KtNat32 kBuildTime = 0x47F0BD99u;
constexpr KtBitfield kCapability = 0x3A0Fu;
constexpr KtNat32 kModule = KI_MODULE_DRIVER_WINDOW;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;          // 0x12
constexpr KtStatus kUnknownKey = KI_COND_NOT_AVAILABLE;  // 0x102
constexpr KtStatus kNoMemory = KI_COND_NO_MEMORY;        // 6
constexpr KtStatus kInterrupted = KI_STATUS_INTERRUPTED;  // 0x40
constexpr KtNat32 kMessageNoDisplay = 491, kMessageNoWindow = 492, kMessageDefaulted = 493;
constexpr const char *kDefaultTitle = "Kestrova Output";
constexpr KtNat32 kViewScreenToImage = 0x9040Fu;
using ViewScreenToImage = KtStatus (*)(const KtHPoint *screen, KtInt32 *image);

struct Point {
  KtInt32 x, y;
};

// State shared by the call-backs and controls. The origin, buffer and window fields are set up by
// image_begin, and the drawing calls turn image coordinates into buffer coordinates by subtracting
// the origin.
struct ks_ca_vars {
  KtNat32 last_tick = 0;
  bool display_open = false;
  KtBitfield mode = 0;
  KtInt16 pointer_v = 0, pointer_h = 0;
  KtBitfield pointer_flags = 0;
  std::vector<Point> points;
  // Decided in display_begin and read by the later steps: true means the driver makes and disposes
  // of the window, false means the window belongs to the caller.
  bool own_window = false;
  Window *window = nullptr;  // ours, or the one handed over
  // The size last asked for through the width and height controls, which can be smaller than the
  // window record's own size; see image_begin.
  KtInt32 window_width = 0, window_height = 0;
  KtNat8 colour[4] = {0, 0, 0, 0};             // 0, R, G, B
  KtNat8 background[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The image coordinates of the buffer's pixel (0, 0).
  KtInt32 origin_x = 0, origin_y = 0;
  KtInt32 place_x = 0, place_y = 0;
  unsigned char *pixels = nullptr;
  KtInt32 row_bytes = 0, width = 0, height = 0;
  KtNat32 control_width = 0, control_height = 0, x_offset = 0, y_offset = 0;
  KtBoolean make_child = 0;
};

// Null until initialise succeeds in creating the state. The control and terminate functions test
// for null, but the call-backs use it directly, so they must not run before initialise.
ks_ca_vars *g = nullptr;

void diagnose(KtStatus cls, KtNat32 number, const char *control = nullptr, KtInt32 value = 0) {
  KiDiagnosticBegin(cls, number, kModule);
  KiDiagnosticString(kName);
  if (control) {
    KiDiagnosticString(control);
    KiDiagnosticInt32(value);
  }
  KiDiagnosticEnd();
}

bool driver_flag(KtNat32 key) {
  _data v = ki::data_none();
  // A control that cannot be read counts as false, so an unset option simply stays off.
  return !KI_FAILED(KiControlGet(key, &v)) && v.value.boolean;
}

/* ---- the buffer ---------------------------------------------------------------------------------- */

void put(KtInt32 x, KtInt32 y, const KtNat8 *pixel) {
  // The offset is widened to size_t before multiplying. With a width of 10, pixel (2, 1) starts at
  // byte 1 * 40 + 2 * 4 = 48.
  std::memcpy(g->pixels + size_t(y) * size_t(g->row_bytes) + size_t(x) * 4, pixel, 4);
}

void erase_buffer() {
  for (KtInt32 y = 0; y < g->height; ++y)
    for (KtInt32 x = 0; x < g->width; ++x) put(x, y, g->background);
}

void dispose_buffer() {
  KiDeallocate(g->pixels);
  g->pixels = nullptr;
  // The sizes go to zero with the pointer, so that image_begin sees a mismatch and builds a new
  // buffer, and loops over the size do nothing.
  g->row_bytes = g->width = g->height = 0;
}

KtStatus make_buffer(KtInt32 w, KtInt32 h) {
  // The old buffer goes first. If a later step fails, the state is left with no pixels, and
  // scan_rgb_nat8 and line2 then refuse to draw.
  dispose_buffer();
  // The product is taken in 64 bits because the allocator takes a 32-bit size. An image of 40000
  // by 30000 needs 4,800,000,000 bytes and is refused here instead of wrapping to a small
  // allocation.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  if (bytes > 0xFFFFFFFFu) return kNoMemory;
  g->pixels = static_cast<unsigned char *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!g->pixels) return kNoMemory;
  g->width = w;
  g->height = h;
  g->row_bytes = 4 * w;
  erase_buffer();
  return 0;
}

/* ---- the window ---------------------------------------------------------------------------------- */

KtStatus refresh() {
  if (!g->window) return kRefused;
  Window &w = *g->window;
  ++w.refreshes;
  w.shown_pixels = g->pixels;
  w.placed_x = g->place_x;
  w.placed_y = g->place_y;
  return 0;
}

void set_title() {
  _data v = ki::data_none();
  // The type is checked as well as the status, since reading value.string is only valid for a
  // string. Anything else gives an empty title.
  const bool has = !KI_FAILED(KiControlGet(KI_CONTROL_DRIVER_TITLE, &v)) && v.type == KI_TYPE_STRING;
  window_set_title(g->window, has ? v.value.string : "");
}

void forget_window() {
  // Only a window the driver made is disposed of. One that was handed over is just let go, and its
  // owner keeps the record.
  if (g->own_window) window_dispose(g->window);
  g->window = nullptr;
  // The timer stops with the window, as there is nothing left for it to refresh.
  backend().timer_installed = false;
}

KtStatus make_window(KtInt32 w, KtInt32 h) {
  Window *win = window_create(w, h);
  if (!win) return kNoMemory;
  g->window = win;
  // A window the driver makes is named by the driver: a caller's title goes on it
  // when set after the image has begun.
  _data t = ki::data_string(kDefaultTitle);
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &t);
  // Reads back the control set just above, so it has to come after that call.
  set_title();
  g->window_width = w;
  g->window_height = h;
  win->shown = true;
  return 0;
}

// The window system's pending events: a close forgets the window, a due timer refreshes.
void dispatch_events() {
  Backend &b = backend();
  // The close is handled before the timer. forget_window turns the timer off, so a window closed
  // on this tick is not refreshed afterwards.
  if (g->window && g->window->close_requested) forget_window();
  // The unsigned difference stays right when the tick counter wraps. With timer_last at 100, the
  // refresh is due from tick 118 on.
  if (b.timer_installed && b.ticks - b.timer_last >= kTicksPerRefresh) {
    b.timer_last = b.ticks;
    refresh();
  }
}

/* ---- call-backs ------------------------------------------------------------------------------------ */

KtStatus display_begin() {
  g->display_open = true;
  // A child window counts as the driver's own in every mode. The choice is fixed here, so setting
  // the make-child control later has no effect until the next display begins.
  g->own_window = g->mode == 0 || g->make_child;
  return 0;
}

KtStatus display_end() {
  // A second end, or one without a begin, succeeds and does nothing.
  if (!g->display_open) return 0;
  backend().timer_installed = false;
  dispose_buffer();
  if (g->own_window) forget_window();
  g->display_open = false;
  return 0;
}

void default_side(KtNat32 &side, KtInt32 value, const char *name) {
  // Zero means not set. The default is written into the control field itself, so it stays in force
  // for later images until the control is set again; the warning is given only when mode is not 0.
  if (side != 0) return;
  if (g->mode != 0) diagnose(KI_STATUS_WARNING, kMessageDefaulted, name, value);
  side = static_cast<KtNat32>(value);
}

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  // The bounds are inclusive, so 0 to 639 gives 640. The sum is done in 64 bits because extreme
  // bounds would overflow 32 bits before the range check below could reject them.
  const int64_t w = int64_t{x1} - x0 + 1, h = int64_t{y1} - y0 + 1;
  if (!g->display_open) {
    diagnose(KI_STATUS_DEBUG, kMessageNoDisplay);
    return kRefused;
  }
  if (!g->own_window && !g->window) {
    diagnose(KI_STATUS_DEBUG, kMessageNoWindow);
    return kRefused;
  }
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return kRefused;
  default_side(g->control_width, KtInt32(w), "KI_CONTROL_DRIVER_WIDTH");
  default_side(g->control_height, KtInt32(h), "KI_CONTROL_DRIVER_HEIGHT");
  g->origin_x = x0;
  g->origin_y = y0;
  // With this flag the window copy goes to (0, 0); otherwise it goes to the image's own origin
  // shifted by the offset controls.
  if (driver_flag(KI_CONTROL_DRIVER_SET_AT_ORIGIN)) {
    g->place_x = g->place_y = 0;
  } else {
    g->place_x = x0 + KtInt32(g->x_offset);
    g->place_y = y0 + KtInt32(g->y_offset);
  }
  // A buffer of the same size is kept along with its pixels, so a new image is drawn over the last
  // one unless the clear flag is set.
  if (g->width != w || g->height != h || !g->pixels)
    if (KtStatus s = make_buffer(KtInt32(w), KtInt32(h))) return s;
  if (g->own_window) {
    const KtInt32 ww = KtInt32(g->control_width), wh = KtInt32(g->control_height);
    // Sizes are compared as asked for by the controls. A match reuses the window and only
    // refreshes its title; a mismatch replaces the window.
    if (g->window && g->window_width == ww && g->window_height == wh) {
      set_title();
    } else {
      if (g->window) forget_window();
      if (KtStatus s = make_window(x0 + ww, y0 + wh)) return s;
      // These overwrite what make_window stored, which includes the origin. With x0 = 10 and a
      // width of 100 the window is 110 wide but 100 is kept, so the next image asking for 100
      // matches and reuses the window.
      g->window_width = ww;
      g->window_height = wh;
    }
  }
  if (driver_flag(KI_CONTROL_DRIVER_CLEAR)) {
    erase_buffer();
    refresh();
  }
  backend().timer_installed = true;
  // The interval counts from now, so the first timed refresh comes 18 ticks after the image
  // begins.
  backend().timer_last = backend().ticks;
  return 0;
}

KtStatus image_end() {
  // The last copy shows rows drawn since the latest timed refresh. Its status is dropped, so an
  // image whose window was closed midway still ends normally.
  refresh();
  backend().timer_installed = false;
  return 0;
}

KtStatus clear() {
  if (!g->window) return kRefused;
  // With no buffer yet there is nothing to erase, but the refresh is still recorded.
  if (g->pixels) erase_buffer();
  refresh();
  return 0;
}

KtStatus colour_nat8(const KtNat8 *rgb) {
  if (!rgb) return kRefused;
  // Stored in the buffer's own 0, R, G, B order, so put can copy the four bytes as they are.
  g->colour[0] = 0, g->colour[1] = rgb[0], g->colour[2] = rgb[1], g->colour[3] = rgb[2];
  return 0;
}

KtStatus bg_colour_nat8(const KtNat8 *rgb) {
  if (!rgb) return kRefused;
  g->background[0] = 0, g->background[1] = rgb[0], g->background[2] = rgb[1], g->background[3] = rgb[2];
  return 0;
}

// Takes one full row of packed RGB: the caller must supply 3 * width bytes, starting at the
// image's left edge.
KtStatus scan_rgb_nat8(KtInt32 row, const KtNat8 *rgb) {
  if (!g->pixels) return kRefused;
  if (!rgb) return kRefused;
  // Rows arrive in image coordinates: with the origin at 10, row 12 goes to buffer row 2. The
  // 64-bit difference cannot overflow.
  const int64_t y = int64_t{row} - g->origin_y;
  // A row outside the open image has no place in the buffer.
  if (y < 0 || y >= g->height) return 0;
  for (KtInt32 x = 0; x < g->width; ++x) {
    const KtNat8 pixel[4] = {0, rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]};
    put(x, KtInt32(y), pixel);
  }
  return 0;
}

KtStatus check_interrupt() {
  Backend &b = backend();
  // Does its work once per tick at most, so callers may ask often at little cost. Within the same
  // tick it answers 0 even if the keys are held.
  if (b.ticks == g->last_tick) return 0;
  g->last_tick = b.ticks;
  // Window events are handled here, so timed refreshes and closes take effect only while something
  // keeps calling this function.
  if (g->window) dispatch_events();
  auto down = [&](int k) { return (b.keys[k / 8] >> (k % 8)) & 1; };
  // Both keys must be down together: code 55 is byte 6, bit 7, and code 47 is byte 5, bit 7.
  return down(kKeyCommand) && down(kKeyPeriod) ? kInterrupted : 0;
}

/* ---- lines ------------------------------------------------------------------------------------------- */

enum Outcode : int { kLeft = 1, kRight = 2, kBelow = 4, kAbove = 8 };

// Rows grow downwards, so above means y < 0. In a 10 by 10 buffer, the point (-3, 12) gives kLeft
// | kBelow = 5, and a point inside gives 0.
int outcode(int64_t x, int64_t y) {
  int c = 0;
  if (y < 0) c |= kAbove;
  else if (y > g->height - 1) c |= kBelow;
  if (x < 0) c |= kLeft;
  else if (x > g->width - 1) c |= kRight;
  return c;
}

// Cohen-Sutherland against the buffer's pixels; false when nothing is left.
bool clip(int64_t &x0, int64_t &y0, int64_t &x1, int64_t &y1) {
  int c0 = outcode(x0, y0), c1 = outcode(x1, y1);
  for (;;) {
    if (!(c0 | c1)) return true;
    // Both ends lie beyond the same edge, so no part can be visible. This also keeps the divisions
    // below from dividing by zero: a level line outside the top or bottom has both ends outside
    // and stops here.
    if (c0 & c1) return false;
    const bool first = c0 != 0;
    const int c = first ? c0 : c1;
    int64_t x, y;
    if (c & (kAbove | kBelow)) {
      y = c & kAbove ? 0 : g->height - 1;
      // Moves the outside end along the line to the edge it crosses. In a buffer 10 wide and 11
      // high, the line (-5, 0) to (5, 10) takes the branch below, and its first end becomes (0,
      // 5).
      x = x0 + (y - y0) * (x1 - x0) / (y1 - y0);
    } else {
      x = c & kRight ? g->width - 1 : 0;
      y = y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    }
    // The moved end is classified again, because it may still lie beyond another edge.
    if (first) x0 = x, y0 = y, c0 = outcode(x, y);
    else x1 = x, y1 = y, c1 = outcode(x, y);
  }
}

// Run-length slices along the major axis; both ends drawn. `major_x`: runs go
// along the row and each ends with a step down; else runs go down and step sideways.
void slices(KtInt32 x, KtInt32 y, KtInt32 step, KtInt32 major, KtInt32 minor, bool major_x) {
  const KtInt32 whole = major / minor, up = (major % minor) * 2, down = minor * 2;
  KtInt32 error = (major % minor) - minor * 2;
  const KtInt32 final_run = whole / 2 + 1;
  KtInt32 initial = final_run;
  // An even split cannot be shared equally, so the first run gives up a pixel. Major 4 and minor 1
  // gives runs of 2 and 3, which is the 5 pixels needed.
  if (up == 0 && whole % 2 == 0) --initial;
  if (whole % 2 == 1) error += minor;
  auto run = [&](KtInt32 n) {
    for (KtInt32 i = 0; i < n; ++i) {
      put(x, y, g->colour);
      if (major_x) x += step;
      else ++y;
    }
    if (major_x) ++y;
    else x += step;
  };
  run(initial);
  for (KtInt32 i = 0; i < minor - 1; ++i) {
    // The error gathers the remainder of major / minor; when it passes zero, this run takes one
    // extra pixel and the error is pulled back.
    error += up;
    KtInt32 n = whole;
    if (error > 0) {
      ++n;
      error -= down;
    }
    run(n);
  }
  run(final_run);
}

// Takes buffer coordinates that may lie far outside. After clipping, both ends are within the
// buffer, which makes the 32-bit casts and the unchecked put calls valid.
void draw_line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (!clip(x0, y0, x1, y1)) return;
  // The ends are ordered top to bottom because the loops below and slices only ever move down;
  // step carries the sideways direction.
  if (y1 < y0) std::swap(x0, x1), std::swap(y0, y1);
  KtInt32 x = KtInt32(x0), y = KtInt32(y0);
  const KtInt32 step = x1 >= x0 ? 1 : -1;
  const KtInt32 dx = KtInt32(x1 > x0 ? x1 - x0 : x0 - x1), dy = KtInt32(y1 - y0);
  // Tested first so that a single point, where both deltas are 0, is caught here and max gives it
  // one pixel. The diagonal, vertical and horizontal cases of nonzero length stop before the lower
  // or final end, while slices draws both ends.
  if (dx == dy) {
    for (KtInt32 i = 0; i < std::max(dx, 1); ++i, x += step, ++y) put(x, y, g->colour);
  } else if (dx == 0) {
    for (KtInt32 i = 0; i < dy; ++i, ++y) put(x, y, g->colour);
  } else if (dy == 0) {
    for (KtInt32 i = 0; i < dx; ++i, x += step) put(x, y, g->colour);
  } else if (dy > dx) {
    slices(x, y, step, dy, dx, false);
  } else {
    slices(x, y, step, dx, dy, true);
  }
}

KtStatus line2(const KtInt32 *from, const KtInt32 *to) {
  if (!g->pixels) return kRefused;
  if (!from || !to) return kRefused;
  draw_line(int64_t{from[0]} - g->origin_x, int64_t{from[1]} - g->origin_y, int64_t{to[0]} - g->origin_x,
            int64_t{to[1]} - g->origin_y);
  return 0;
}

/* ---- primitives ------------------------------------------------------------------------------------- */

KtStatus gather(KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *record) {
  try {
    // Resizing can throw, and the exception is turned into a status here so that it does not leave
    // the call-back.
    g->points.resize(size_t(count) + 1);
  } catch (...) {
    return kNoMemory;
  }
  if (code & KI_IMAGE_PRIM_IMAGE_POINTS) {
    if (!record->image) return kUnknownKey;
    for (KtInt32 i = 0; i < count; ++i) {
      if (!record->image[i]) return kUnknownKey;
      g->points[i] = {record->image[i][0] - g->origin_x, record->image[i][1] - g->origin_y};
    }
    return 0;
  }
  if (code & KI_IMAGE_PRIM_SCREEN_POINTS) {
    // The projection is looked up on each call, and without one the screen points cannot be used.
    auto project = ki::callback<ViewScreenToImage>(kViewScreenToImage);
    if (!record->screen || !project) return kUnknownKey;
    for (KtInt32 i = 0; i < count; ++i) {
      KtInt32 xy[2];
      if (!record->screen[i] || KI_FAILED(project(record->screen[i], xy))) return kUnknownKey;
      g->points[i] = {xy[0] - g->origin_x, xy[1] - g->origin_y};
    }
    return 0;
  }
  return kUnknownKey;
}

void outline(KtInt32 count) {
  const auto &p = g->points;
  for (KtInt32 i = 0; i < count; ++i) {
    // The modulus joins the last point back to the first: three points give three edges, and one
    // point gives a single dot.
    const Point a = p[i], b = p[(i + 1) % count];
    draw_line(a.x, a.y, b.x, b.y);
  }
}

// Fills the polygon by rows: a pixel is inside when its centre is (even-odd rule).
void fill(KtInt32 count) {
  const auto &p = g->points;
  std::vector<double> crossings;
  for (KtInt32 y = 0; y < g->height; ++y) {
    // Sampling at the half row means an integer vertex never lies exactly on the scan line. A
    // level edge has both ends on the same side and is skipped, so the division below never meets
    // a zero height.
    const double cy = y + 0.5;
    crossings.clear();
    for (KtInt32 i = 0; i < count; ++i) {
      const Point a = p[i], b = p[(i + 1) % count];
      if ((a.y <= cy) == (b.y <= cy)) continue;
      crossings.push_back(a.x + (cy - a.y) * (b.x - a.x) / double(b.y - a.y));
    }
    std::sort(crossings.begin(), crossings.end());
    // Sorted crossings pair up as entry and exit, which is the even-odd rule; a shape that crosses
    // itself can therefore have holes.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      // Rounding picks pixels whose centres lie in the span. Crossings at 2.0 and 5.0 give from =
      // 2 and to = 5, filling 2, 3 and 4; the right end is left out, so two shapes sharing an edge
      // do not both paint its pixels.
      const KtInt32 from = std::max<KtInt32>(0, KtInt32(std::ceil(crossings[i] - 0.5)));
      const KtInt32 to = std::min<KtInt32>(g->width, KtInt32(std::ceil(crossings[i + 1] - 0.5)));
      for (KtInt32 x = from; x < to; ++x) put(x, y, g->colour);
    }
  }
}

KtStatus image_primitive(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *record) {
  const KtBitfield kind = flags & KI_IMAGE_PRIM_KIND_MASK;
  // Other kinds are declined before the record or the buffer is looked at.
  if (kind != KI_IMAGE_PRIM_POLYGON && kind != (KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_POLYLINE) &&
      kind != KI_IMAGE_PRIM_POLYLINE)
    return KI_DRIVER_NOT_HANDLED;
  if (!record) return kUnknownKey;
  // Having no buffer or no points counts as success here, whereas line2 refuses when there is no
  // buffer.
  if (!g->pixels || count <= 0) return 0;
  if (KtStatus s = gather(flags, count, record)) return s;
  if (kind == KI_IMAGE_PRIM_POLYGON) fill(count);
  else outline(count);
  return 0;
}

/* ---- the pointer ------------------------------------------------------------------------------------- */

void inside_flag() {
  // Measured against the window's size, not the buffer's; a position equal to the width or height
  // is already outside.
  const bool inside = g->window && g->pointer_h >= 0 && g->pointer_v >= 0 && g->pointer_h < g->window->width &&
                      g->pointer_v < g->window->height;
  g->pointer_flags = inside ? g->pointer_flags | KI_POINTER_INSIDE : g->pointer_flags & ~KI_POINTER_INSIDE;
}

void button_flags(bool down) {
  // Both bits are cleared first, so exactly one of down and up is set afterwards.
  g->pointer_flags &= ~(KI_POINTER_BUTTON_DOWN | KI_POINTER_BUTTON_UP);
  g->pointer_flags |= down ? KI_POINTER_BUTTON_DOWN : KI_POINTER_BUTTON_UP;
}

void answer_pointer(KtBitfield *flags, KtInt32 *x, KtInt32 *y) {
  // Each output is optional. The stored 16-bit position is widened to the caller's 32-bit
  // integers.
  if (flags) *flags = g->pointer_flags;
  if (x) *x = g->pointer_h;
  if (y) *y = g->pointer_v;
}

// Reports the pointer as it stands: the button comes from its current state and the moved flag is
// always cleared, with next_event left out of account.
KtStatus get_pointing_device(void *flags, void *x, void *y) {
  if (!g->window) return kRefused;
  const Pointer &p = backend().pointer;
  g->pointer_h = p.x, g->pointer_v = p.y;
  g->pointer_flags &= ~KI_POINTER_MOVED;
  inside_flag();
  button_flags(p.button);
  answer_pointer(static_cast<KtBitfield *>(flags), static_cast<KtInt32 *>(x), static_cast<KtInt32 *>(y));
  return 0;
}

KtStatus next_pointing_device(void *flags, void *x, void *y, void *changed) {
  if (!g->window) return kRefused;
  // Saved before the moved flag is cleared, so that changed compares with the last answer. Two
  // moves in a row leave the moved bit out of changed.
  const KtBitfield before = g->pointer_flags;
  const Pointer &p = backend().pointer;
  g->pointer_h = p.x, g->pointer_v = p.y;
  g->pointer_flags &= ~KI_POINTER_MOVED;
  // The button flags follow the event and not the current button state, so a move keeps the last
  // known button.
  switch (p.next_event) {
    case 2: button_flags(false); break;
    case 9: g->pointer_flags |= KI_POINTER_MOVED; break;
    case 1: button_flags(true); break;
    default: break;
  }
  inside_flag();
  answer_pointer(static_cast<KtBitfield *>(flags), static_cast<KtInt32 *>(x), static_cast<KtInt32 *>(y));
  if (changed) *static_cast<KtBitfield *>(changed) = g->pointer_flags ^ before;
  return 0;
}

// Maps a call-back number to its function, with null for those the driver does not offer. Each
// entry is stored as a generic function pointer, so the signatures must match what callers of that
// number expect.
KtFunc function(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN: return ki::as_func(display_begin);
    case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(display_end);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(image_begin);
    case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(image_end);
    case KI_CALLBACK_DRIVER_CLEAR: return ki::as_func(clear);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8: return ki::as_func(colour_nat8);
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8: return ki::as_func(bg_colour_nat8);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(scan_rgb_nat8);
    case KI_CALLBACK_DRIVER_GET_COLOUR_CELL: return ki::as_func(KiDriverIndexFromRGBNat8);
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: return ki::as_func(check_interrupt);
    case KI_CALLBACK_DRIVER_LINE2: return ki::as_func(line2);
    case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE: return ki::as_func(image_primitive);
    case KI_CALLBACK_DRIVER_REFRESH: return ki::as_func(refresh);
    case KI_CALLBACK_DRIVER_GET_POINTING_DEVICE: return ki::as_func(get_pointing_device);
    case KI_CALLBACK_DRIVER_NEXT_POINTING_DEVICE: return ki::as_func(next_pointing_device);
    default: return nullptr;
  }
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  return ki::imgfile::answer_callback(function, operation, id, word);
}

/* ---- controls ------------------------------------------------------------------------------------------ */

KtStatus word_control(bool set, KtNat32 &field, _data *value) {
  // The comma operator stores the value and then returns 0 as the status.
  if (set) return field = value->value.nat32, 0;
  return ki::answer(value, ki::data_nat32(field));
}

KtStatus control(bool set, KtNat32 key, _data *value) {
  // A control can be asked for before initialise or after terminate, so the state is checked here.
  if (!value || !g) return kRefused;
  switch (key) {
    case KI_CONTROL_DRIVER_NAME: return set ? kUnknownKey : ki::answer(value, ki::data_string(kName));
    case KI_CONTROL_DRIVER_CAPABILITY: return set ? kUnknownKey : ki::answer(value, ki::data_bits(kCapability));
    // Read-only, and null until an image has begun. The address holds only until the display ends
    // or an image of another size begins.
    case KI_CONTROL_WINDOW_BUFFER: return set ? kUnknownKey : ki::answer(value, ki::data_ptr(g->pixels));
    case KI_CONTROL_DRIVER_WIDTH: return word_control(set, g->control_width, value);
    case KI_CONTROL_DRIVER_HEIGHT: return word_control(set, g->control_height, value);
    case KI_CONTROL_DRIVER_XOFFSET: return word_control(set, g->x_offset, value);
    case KI_CONTROL_DRIVER_YOFFSET: return word_control(set, g->y_offset, value);
    case KI_CONTROL_DRIVER_WINDOW:
      if (set) return g->window = static_cast<Window *>(value->value.ptr), 0;
      return ki::answer(value, ki::data_ptr(g->window));
    case KI_CONTROL_DRIVER_MAKE_CHILD:
      if (set) return g->make_child = value->value.boolean, 0;
      return ki::answer(value, ki::data_bool(g->make_child));
    default: return kUnknownKey;
  }
}

/* ---- lifecycle ------------------------------------------------------------------------------------------ */

KtStatus initialise() {
  // A repeated call keeps the existing state.
  if (g) return 0;
  g = ki::imgfile::create_state<ks_ca_vars>();
  if (!g) return kNoMemory;
  _data m = ki::data_none();
  // The mode is read only here, so changing that control later does not alter who owns the window.
  // If it cannot be read, mode stays 0 and the driver makes its own window.
  if (!KI_FAILED(KiControlGet(KI_CONTROL_DRIVER_MODE, &m))) g->mode = m.value.bits;
  if (!KiDriverCreate(KiEntryDriverMacCarbon)) return KI_STATUS_FAIL;
  return 0;
}

KtStatus terminate() {
  if (!g) return 0;
  // The driver is destroyed while the state still exists; the window and buffer go next, and the
  // state that points to them goes last.
  if (_KtDriver *d = KiDriverFindFromName(kName)) KiDriverDestroy(d);
  if (g->own_window) forget_window();
  dispose_buffer();
  ki::imgfile::destroy_state(g);
  return 0;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .control_set = ki::imgfile::control_set<control>,
    .control_get = ki::imgfile::control_get<control>,
    .callback = call_back,
    .build_time = kBuildTime,
};

}  // namespace
}  // namespace ca

// Answers from the table above. The same function is passed to KiDriverCreate in initialise, so it
// serves as the driver's entry as well as the module's.
KI_API KtStatus KiEntryDriverMacCarbon(KtNat32 query, _data *answer) {
  return ki::answer_entry(ca::kInfo, query, answer);
}
