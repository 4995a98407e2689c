/*
 * ps_internal.h - the PostScript writer shared by the driver's files: the
 * document's text, the pen and dash pattern, the cache that joins consecutive
 * line segments into polylines, and the dither of pixel values.
 */
#ifndef KI_PS_INTERNAL_H
#define KI_PS_INTERNAL_H

#include <cstdio>
#include <string>

#include "ki_image_file.hpp"
#include "kidriver.h"
#include "kidrvps.h"

namespace ps {

constexpr KtNat32 kModule = KI_MODULE_DRIVER_PS;
constexpr KtStatus kWriteFailed = 2u;
constexpr KtStatus kNoMemory = KI_COND_NO_MEMORY;  // 6
constexpr KtNat32 kMessageFailure = 100;
constexpr KtNat32 kMessageScale = 598;
constexpr KtNat32 kMessageUnits = 599;
constexpr KtNat32 kMessageDash = 600;

// The pseudo-random sequence of lrand48, seeded as srand48(123456) at every image
// begin, so that one image always gives the same document.
struct Dither {
  static constexpr uint64_t kSeed = 0x1E240330Eull;
  uint64_t state = kSeed;
  void reset() { state = kSeed; }
  KtNat32 draw() {
    state = (0x5DEECE66Dull * state + 0xBull) & ((uint64_t{1} << 48) - 1);
    return static_cast<KtNat32>(state >> 17);
  }
};

struct Point {
  KtInt32 x, y;
  bool operator==(const Point &) const = default;
};

// The writer's context and the state the driver keeps beside it.
struct Writer {
  bool eps = false;
  bool lines_on = true;
  bool procedure_pending = false;
  bool open = false;
  bool greyscale = false;
  float scale = 1.0f;
  float line_width = 0.25f;
  KtInt32 units = 0;
  ki::imgfile::Block dash;  // (on, off) float pairs
  KtInt32 dash_count = -1;  // -1 solid, 0 no lines
  KtInt32 width = 1, height = 1;
  KtInt32 x_offset = 0, y_offset = 0;
  float colour[3] = {0, 0, 0};
  float background[3] = {1, 1, 1};
  std::string title;
  bool has_title = false;
  std::string creator;
  bool has_creator = false;
  FILE *stream = nullptr;  // null: standard output
  KtInt32 rows = 0;
  Dither dither;
  std::string row_text;  // one row's data lines, kept between rows
  // Pending segments: points[0..segments] of one polyline, not yet transformed.
  ki::imgfile::Block cache;
  KtInt32 cache_points = 0;
  KtInt32 segments = 0;

  FILE *out() const { return stream ? stream : stdout; }
};

// The document coordinates of a point: EPS keeps x and turns y over; a page turns x over.
Point ks_ps_place(const Writer &w, Point p);
// A coordinate times the scale, truncated towards zero.
KtInt32 ks_ps_scaled(const Writer &w, KtInt32 v);

void ks_ps_start_document(Writer &w);
void ks_ps_end_document(Writer &w);
KtStatus ks_ps_write_row(Writer &w, const KtNat8 *rgb);
KtStatus ks_ps_make_cache(Writer &w);
KtStatus ks_ps_segment(Writer &w, Point from, Point to);
void ks_ps_flush(Writer &w);
void ks_ps_fill_path(Writer &w, const Point *points, KtInt32 count);
void ks_ps_outline_path(Writer &w, const Point *points, KtInt32 count);
void ks_ps_clear(Writer &w);
void ks_ps_pen_colour(Writer &w);
void ks_ps_line_width(Writer &w, float width);
void ks_ps_dash(Writer &w);
void ks_ps_circle(Writer &w, KtInt32 cx, KtInt32 cy, KtInt32 r, bool filled);
void ks_ps_ellipse(Writer &w, KtInt32 cx, KtInt32 cy, KtInt32 rx, KtInt32 ry, bool filled);
void ks_ps_arc(Writer &w, const KtFloat *v, bool filled, KtBitfield code);

}  // namespace ps

#endif /* KI_PS_INTERNAL_H */
