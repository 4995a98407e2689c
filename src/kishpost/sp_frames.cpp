// Whole-image helpers of the engine: folding a new frame into the running average
// the current screen buffer holds (motion blur by many frames), and writing the
// current screen buffer through a named image driver into a file.

#include <cstdio>
#include <string>
#include <algorithm>

#include "ki_file.h"
#include "kimemman.h"
#include "kidriver.h"
#include "kiscrbuf.h"
#include "sp_internal.h"

namespace sp {
namespace {

constexpr KtNat32 kDiagNoDriver = 464, kDiagNoRowCall = 574, kDiagNoRow = 704, kDiagHeight = 719, kDiagWidth = 720;
constexpr KtNat32 kDiagNoBuffer = 752, kDiagOpen = 517;
constexpr KtNat32 kDitherSize = 8;
constexpr KtNat32 kDitherSeed = 0x08022002u, kDitherState = 0x0C033003u;
constexpr KtFloat kDitherScale = 0.00390625f;

// A row of 8-bit RGB from the memory manager (which tests can make fail).
struct Row {
  KtNat8 *bytes = nullptr;
  explicit Row(KtNat32 width) : bytes(static_cast<KtNat8 *>(KiAllocate(static_cast<size_t>(width) * 3))) {}
  ~Row() { KiDeallocate(bytes); }
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;
};

bool has_row_call(_KtDriver *driver) {
  return driver && KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8) != nullptr;
}

KtStatus refused(KtNat32 number) { return ki::diagnostic(kBad, number, kModule); }

// The weight of a new pixel by its row and column modulo 8: 1 without dithering, else
// a pseudo-random weight in [0.5, 1.5) that changes with the frame count.
using DitherTable = KtFloat[kDitherSize][kDitherSize];
void dither_table(KtNat32 accumulated, bool dither, DitherTable &table) {
  const KtNat32 a = (accumulated & 0xFFu) ^ kDitherSeed;
  KtNat32 state = kDitherState;
  for (auto &row : table) {
    const KtNat32 d = state & 0xFFu;
    state ^= state >> 6;
    KtNat32 f = d ^ a;
    for (KtFloat &entry : row) {
      entry = dither ? static_cast<KtFloat>((f & 0xFFu) + 128) * kDitherScale : 1.0f;
      f ^= f >> 6;
    }
  }
}

// The buffer's contents must be readable and hold a colour plane; its size, 0 for
// what cannot be read. Every failure is raised and joins the status.
KtStatus check_colour_buffer(_KtScreenBuffer *sb, KtNat32 *width, KtNat32 *height) {
  KtStatus s = 0;
  KtScreenBufferVal contents = 0;
  if (KiScreenBufferCheckContents(sb, &contents) != 0)
    s |= refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
  else if (!(contents & KI_SCREEN_BUFFER_COLOUR))
    s |= refused(KI_DIAG_POSTPROCESS_PLANES);
  _data w = ki::data_none(), h = ki::data_none();
  if (KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w) != 0) {
    s |= refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
    w.value.nat32 = 0;
  }
  if (KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h) != 0) {
    s |= refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
    h.value.nat32 = 0;
  }
  *width = w.value.nat32;
  *height = h.value.nat32;
  return s;
}

// One row of the buffer's colour plane as 8-bit RGB; a pixel that cannot be read
// repeats the one before it.
void eight_bit_row(_KtScreenBuffer *sb, KtNat32 y, KtNat32 width, KtNat8 *row) {
  KtColour c{0, 0, 0};
  for (KtNat32 x = 0; x < width; ++x, row += 3) {
    pixel_colour(sb, x, y, &c);
    row[0] = KsColourFloatToNat8(c.r);
    row[1] = KsColourFloatToNat8(c.g);
    row[2] = KsColourFloatToNat8(c.b);
  }
}

KtStatus show_average(_KtDriver *driver, _KtScreenBuffer *sb, KtNat32 width, KtNat32 height, KtNat8 *row) {
  KtStatus s = KiDriverImageBegin(driver, 0, static_cast<KtInt32>(width) - 1, 0, static_cast<KtInt32>(height) - 1);
  for (KtNat32 y = 0; y < height; ++y) {
    eight_bit_row(sb, y, width, row);
    s |= KiDriverScanRGBNat8(driver, static_cast<KtInt32>(y), row);
  }
  return s | KiDriverImageEnd(driver);
}

void average_plain(_KtScreenBuffer *target, _KtScreenBuffer *source, KtNat32 y, KtNat32 width, KtFloat old_weight,
                   KtFloat factor) {
  for (KtNat32 x = 0; x < width; ++x) {
    KtColour old{0, 0, 0}, add{0, 0, 0};
    if (!pixel_colour(target, x, y, &old) | !pixel_colour(source, x, y, &add)) refused(KI_DIAG_POSTPROCESS_STENCIL_READ);
    const KtColour avg{(old_weight * old.r + add.r) * factor, (old_weight * old.g + add.g) * factor,
                       (old_weight * old.b + add.b) * factor};
    if (!set_pixel_colour(target, x, y, avg)) refused(KI_DIAG_POSTPROCESS_STENCIL_WRITE);
  }
}

// Each new pixel weighs its dither entry, the old average the total weight kept in
// the alpha plane; the new total goes back there.
void average_dithered(_KtScreenBuffer *target, _KtScreenBuffer *source, KtNat32 y, KtNat32 width,
                      const DitherTable &table) {
  for (KtNat32 x = 0; x < width; ++x) {
    KtColour old{0, 0, 0}, add{0, 0, 0};
    _data alpha = ki::data_none();
    KtFloat w_old = 0;
    if (!pixel_colour(target, x, y, &old) | !pixel_colour(source, x, y, &add)) refused(KI_DIAG_POSTPROCESS_STENCIL_READ);
    if (KiScreenBufferGetPixel(target, KI_SCREEN_BUFFER_ALPHA, x, y, &alpha) == 0)
      w_old = alpha.value.flt;
    else
      refused(KI_DIAG_POSTPROCESS_STENCIL_READ);
    const KtFloat w_new = table[y % kDitherSize][x % kDitherSize], total = w_old + w_new;
    const KtColour avg{(w_old * old.r + w_new * add.r) / total, (w_old * old.g + w_new * add.g) / total,
                       (w_old * old.b + w_new * add.b) / total};
    if (!set_pixel_colour(target, x, y, avg)) refused(KI_DIAG_POSTPROCESS_STENCIL_WRITE);
    _data weight = ki::data_float(total);
    if (KiScreenBufferSetPixel(target, KI_SCREEN_BUFFER_ALPHA, x, y, &weight) != 0)
      refused(KI_DIAG_POSTPROCESS_STENCIL_WRITE);
  }
}

// The name the file is written under until it is complete, beside the target so that
// the rename stays on one file system.
std::string partial_name(const char *file) { return std::string(file) + ".partial"; }

}  // namespace
}  // namespace sp

using namespace sp;

KtStatus ks_sp_mblur_image(_KtScreenBuffer *source, KtNat32 accumulated, KtBoolean dither, KtBoolean update_rgb,
                           KtBoolean batch_mode, KtNat32 feedback_rate) {
  DitherTable table;
  dither_table(accumulated, dither, table);
  const KtFloat factor = 1.0f / (static_cast<KtFloat>(accumulated) + 1.0f);
  _KtDriver *driver = KiDriverGet();
  if (!driver) return refused(kDiagNoDriver);
  KtStatus s = 0;
  if (!has_row_call(driver)) s |= refused(kDiagNoRowCall);
  _KtScreenBuffer *target = KiScreenBufferGet();
  KtNat32 tw = 0, th = 0, sw = 0, sh = 0;
  s |= check_colour_buffer(target, &tw, &th);
  s |= check_colour_buffer(source, &sw, &sh);
  const KtNat32 width = std::min(tw, sw), height = std::min(th, sh);
  if (width == 0) return s | refused(kDiagWidth);
  if (height == 0) return s | refused(kDiagHeight);
  Row row(width);
  if (!row.bytes) s |= refused(kDiagNoRow);
  if (KI_FAILED(s)) return s;
  const bool show = update_rgb && !batch_mode;
  const KtNat32 rate = feedback_rate ? feedback_rate : 1;
  const KtDouble step = 100.0 / height;
  KtDouble percent = 0;
  ks_sp_progress(percent);
  for (KtNat32 y = 0; y < height; ++y) {
    if (dither)
      average_dithered(target, source, y, width, table);
    else
      average_plain(target, source, y, width, static_cast<KtFloat>(accumulated), factor);
    if (show && y % rate == 0) s |= show_average(driver, target, width, height, row.bytes);
    ks_sp_progress(percent += step);
  }
  if (show) s |= show_average(driver, target, width, height, row.bytes);
  return s;
}

KtStatus ks_sp_write_image(const char *driver_name, const char *file_name) {
  _KtDriver *previous = KiDriverGet();
  _KtScreenBuffer *sb = KiScreenBufferGet();
  if (!sb) return refused(kDiagNoBuffer);
  KtStatus s = 0;
  _KtDriver *driver = driver_name ? KiDriverFindFromName(driver_name) : nullptr;
  if (driver) KiDriverSet(driver);
  if (!has_row_call(driver)) s |= refused(kDiagNoRowCall);
  // The rows go to a file beside the target, which replaces the target only when
  // every row, the image's end and the close succeeded: a failed write leaves the
  // old file as it was.
  const std::string partial = file_name ? partial_name(file_name) : std::string();
  FILE *file = file_name ? KiFileOpen(partial.c_str(), KI_FILE_WRITE) : nullptr;
  bool handed = false;
  if (!file) {
    s |= refused(kDiagOpen);
  } else if (driver) {
    // A driver that does not write files (a display) takes no file; the rows still go to it.
    _data handle = ki::data_ptr(file);
    handed = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &handle) == 0;
  }
  KtNat32 width = 0, height = 0;
  s |= check_colour_buffer(sb, &width, &height);
  const bool sized = width && height;
  Row row(sized ? width : 0);
  bool begun = false;
  if (sized) {
    if (!row.bytes) s |= refused(kDiagNoRow);
    if (driver && !KI_FAILED(s)) {
      s |= KiDriverImageBegin(driver, 0, static_cast<KtInt32>(width) - 1, 0, static_cast<KtInt32>(height) - 1);
      begun = true;
    }
  }
  if (!KI_FAILED(s) && begun) {
    const KtDouble step = 100.0 / height;
    KtDouble percent = 0;
    ks_sp_progress(percent);
    for (KtNat32 y = 0; y < height && !KI_FAILED(s); ++y) {
      eight_bit_row(sb, y, width, row.bytes);
      s |= KiDriverScanRGBNat8(driver, static_cast<KtInt32>(y), row.bytes);
      ks_sp_progress(percent += step);
    }
  }
  // An image that was never begun has nothing to end: its refusal is not the write's.
  if (driver) {
    const KtStatus ended = KiDriverImageEnd(driver);
    if (begun) s |= ended;
  }
  if (file) {
    if (handed) {
      _data none = ki::data_ptr(nullptr);
      KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &none);
    }
    s |= KiFileClose(file);
    if (KI_FAILED(s) || std::rename(partial.c_str(), file_name) != 0) {
      std::remove(partial.c_str());
      s |= kBad;
    }
  }
  KiDriverSet(previous);
  return s;
}
