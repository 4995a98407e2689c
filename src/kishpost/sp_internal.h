// Inside the post-process module: the module context every thread has its own copy
// of, and what the module's files share.
#ifndef KI_SP_INTERNAL_H
#define KI_SP_INTERNAL_H

#include "ki_numeric.h"
#include "ki_shpost.hpp"
#include "ki_support.hpp"
#include "kiphoto.h"
#include "kiscrbuf.h"
#include "kishpost.h"

struct _KtScreenBuffer;

namespace sp {

constexpr KtNat32 kModule = KI_MODULE_POSTPROCESS;
constexpr KtNat32 kNoteModule = 69;  // the notes of a list run carry the screen buffer's number
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kInterrupted = 64;
constexpr KtStatus kNote = KI_STATUS_INFO;

using InterruptQuery = KtNat32 (*)(void);
using RowCallBack = KtStatus (*)(KtInt32 row, void *data);

struct MtRun {
  KtSpStripFunc function;
  struct _KtShader *shader;
  KtNat32 entry;
  RowCallBack row_output;
};

// A feature-following propagation run: its parameters (radix defaults applied), the
// display palette and the task, written on the render thread before the workers
// start, so that every worker's copy carries them.
struct Propagation {
  KtNat32 samples, early_out;
  KtDouble sensitivity;
  KtInt32 y_radix, x_radix;
  KtBoolean keep_seed, batch, dump_each_stage;
  KtNat32 feedback_rate;
  const KtNat8 *palette;  // 256 entries of 8-bit RGB, or null
  struct _KtMultiThreadTask *task;
  RowCallBack row_output;  // the driver's, for rows the workers send the farmer
  KtBoolean deferred;      // a packet run on the calling thread left pending marks
};

struct SpContext {
  KtFloat flare_constant;
  KtBitfield light_mask;
  KtEnum render_process, postprocess_process;
  KtBoolean batch_mode;
  KtEnum field_order, field_mode;
  void *field_buffer[2];
  void *field_view[2];
  void *field_filter;
  struct _KtShader *default_filter, *default_composer;
  void *list;
  InterruptQuery interrupt_query;
  KtStatus *status_word;
  KtStatus exec_status;
  KtNat32 process_index;
  void *light_pixels;
  void **bi_address, **bo_address;  // of the calling thread's globals
  KtNat32 output_mode;
  struct _KtShader *current;
  KtNat32 sub_image[4];  // x-min, x-max, y-min, y-max
  KtNat32 width, height;
  KtNat32 strip[4];  // the farm packet being worked on, while strip_set
  KtBoolean strip_set;
  struct _KtScreenBuffer *bo_buffer;  // the separate output of a double-buffered shader
  struct _KtScreenBuffer *bo_view;    // a worker's own view of the render thread's one
  MtRun mt;
  KtRandomGenerator random;
  KtThreadLock stencil_lock, global_lock;
  KtNat32 *write_back;
  KtNat32 write_back_word;
  KtBoolean copy;
  SpContext *master;
  KtBoolean stubs_registered;
  void *flare_block;  // sp::FlareBlock, while a "lens flares" prototype exists
  const void *flare_pass;  // the drawing pass being farmed (read by the workers)
  Propagation propagation;
};

SpContext *context();
KtStatus status_word();           // the system status word, 0 without one
void status_word_clear();

// Progress of the running process: (68 << 16) | (index << 8) | event.
KtStatus progress(KtNat32 index, KtNat32 event, const _data &value);
constexpr KtNat32 progress_code(KtNat32 index, KtNat32 event) { return (kModule << 16) | (index << 8) | event; }

// Binds "Bi" and "Bo" of the calling thread for the current shader; releases them.
KtStatus ks_sp_exec_init_shader_globals(struct _KtScreenBuffer *buffer, SpContext *c);
KtStatus ks_sp_exec_term_shader_globals(SpContext *c);
KtStatus execute_variable_filter(struct _KtShader *shader, KtNat32 entry);

// World luminance of a radiance colour: its photometric luminance over pi.
inline double world_luminance(const KtColour &c) {
  return static_cast<double>(KiPhotoConvertToPhoto(&c)) * 0.3183098861837907;
}

// "tone linear ceiling" over the screen buffer with the instance's arguments: writes
// the curve into the caller's segments, or nothing; the run's status.
KtStatus tone_linear_ceiling(struct _KtScreenBuffer *sb, const struct _KtShaderData *d);
// The just-visible luminance difference at an adaptation luminance.
double human_TCS(double luminance);

// The screen buffers of the composite runs: a buffer's size (controls 0x450001 and
// 0x450002), a new size (control 0x450013), and a buffer of that size with a colour
// plane made when none is given (*created says so).
KtStatus get_buffer_resolution(struct _KtScreenBuffer *sb, KtNat32 *width, KtNat32 *height);
KtStatus set_buffer_resolution(struct _KtScreenBuffer *sb, KtNat32 width, KtNat32 height);
KtStatus create_buffer_if_needed(struct _KtScreenBuffer **sb, KtNat32 width, KtNat32 height, bool *created);

// One pixel of a buffer's colour plane: read (false when it cannot be) and written.
inline _data colour_value(const KtColour &c) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = c;
  return v;
}
inline bool pixel_colour(::_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtColour *out) {
  _data v = ki::data_none();
  if (KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v) != 0) return false;
  *out = v.value.colour;
  return true;
}
inline bool set_pixel_colour(::_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, const KtColour &c) {
  _data v = colour_value(c);
  return KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v) == 0;
}

KtStatus ks_sp_register_vm_stubs(SpContext *c);
void stubs_reset();

}  // namespace sp

#endif  // KI_SP_INTERNAL_H
