/*
 * ks_internal.h - what the parts of the KSI driver module share: its one state
 * record and the record writer. Not part of the call interface.
 */
#ifndef KI_KS_INTERNAL_H
#define KI_KS_INTERNAL_H

#include <cstdio>

#include "ki_image.h"
#include "kidriver.h"
#include "kidrvksi.h"

namespace ksi {

constexpr KtNat32 kModule = KI_MODULE_DRIVER_KSI;
constexpr KtNat32 kWriteFailed = 827;               // a field could not be written
constexpr KtStatus kOutputFailed = 0x40000002u;     // no file, or a row not written
constexpr KtStatus kNotAvailable = KI_COND_NOT_AVAILABLE;

// The driver's state: one set for the module, used by one image at a time.
struct State {
  bool display = false;  // display begun
  bool inside = false;   // between image begin and end
  KtInt32 type = KI_DRIVER_IMAGE_TYPE_RASTER;
  KtInt32 full_width = 1, full_height = 1;
  KtInt32 bias_x = 0, bias_y = 0;
  KtNat8 colour[3] = {0, 0, 0};
  KtNat8 background[3] = {255, 255, 255};
  FILE *file = nullptr;  // the output file; standard output while none is set

  // The format writer: the current output stream, frame number and row width.
  FILE *out = nullptr;
  KtInt32 frame = 0;
  KtInt32 row_width = 0;
  // The open scan-line block: where its next row goes. Vector records close it;
  // the next row opens another one at that row.
  bool block_open = false;
  KtInt32 block_x = 0, next_row = 0;
};
State &state();
inline FILE *output_file(const State &s) { return s.file ? s.file : stdout; }

/* ---- the record writer (ks_write.cpp) ----------------------------------------------------------- */
// Field writers: 1 when written, 0 (with diagnostic 827) when not.
int output_byte(KtNat8 b);
int output_token(KtNat8 token);
int output_integer(KtInt32 v);
int output_float(KtFloat v);
int output_string(const char *text);

void ks_ki_start_image_output(FILE *file);
void ks_ki_write_image_header(const char *creator, const char *user, const char *title);
void ks_ki_write_image_frame(KtInt32 frame);
void ks_ki_write_image_size(KtInt32 width, KtInt32 height);
void ks_ki_write_image_scale(KtFloat x, KtFloat y);
void ks_ki_write_colour(const KtNat8 *rgb);
void ks_ki_write_background_colour(const KtNat8 *rgb);
void ks_ki_write_clear_image();
void ks_ki_write_line_segment(KtInt32 x1, KtInt32 y1, KtInt32 x2, KtInt32 y2);
void ks_ki_write_polyline_header(KtInt32 n);
void ks_ki_write_coord_pair(KtInt32 x, KtInt32 y);
void ks_ki_write_scanline_header(KtInt32 x, KtInt32 y, KtInt32 width);
KtStatus ks_ki_write_scanline(const KtNat8 *row);
void ks_ki_write_scanline_tail();
KtStatus ks_ki_write_image_prim(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *primitive);
void ks_ki_end_image_output();
void ks_ki_flush_image_output();

/* ---- reading (ks_read.cpp) ------------------------------------------------------------------------ */
KtStatus ks_ki_input_test(KtImage *image);
KtStatus ks_ki_input_data(KtImage *image);

}  // namespace ksi

#endif /* KI_KS_INTERNAL_H */
