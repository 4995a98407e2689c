/*
 * sb_internal.h - what the parts of the screen-buffer module share: the record and
 * its planes, the per-thread module context, the conversions between the callers'
 * values and the storage, the pixel pipeline and the row buffers. Not part of the
 * call interface.
 */
#ifndef KI_SB_INTERNAL_H
#define KI_SB_INTERNAL_H

#include <cstddef>
#include <cstring>

#include "ki_support.hpp"
#include "kiscrbuf.h"

namespace sb {

constexpr KtNat32 kModule = KI_MODULE_SCREEN_BUFFER;
constexpr KtInt32 kTag = 69;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;                            // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;                     // 0x20000006
constexpr KtStatus kUnknown = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;  // 0x20000102

constexpr KtNat32 kFloat = KI_SCREEN_BUFFER_PRECISION_FLOAT;
constexpr KtNat32 kRGBE = KI_SCREEN_BUFFER_PRECISION_RGBE;
constexpr KtNat32 kNat8 = KI_SCREEN_BUFFER_PRECISION_NAT8;
constexpr KtNat32 kOpNone = KI_SCREEN_BUFFER_OP_NONE;

// Planes in their fixed order.
enum Plane : int { kColour = 0, kAlpha = 1, kDepth = 2, kCounter = 3, kPlanes = 4 };
constexpr KtScreenBufferVal bit(int plane) { return 1u << plane; }

// Flags.
constexpr KtBitfield kSizeComplete = KI_SCREEN_BUFFER_FLAG_SIZE_COMPLETE;
constexpr KtBitfield kSubImageSet = KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_SET;
constexpr KtBitfield kWidthSet = KI_SCREEN_BUFFER_FLAG_WIDTH_SET;
constexpr KtBitfield kHeightSet = KI_SCREEN_BUFFER_FLAG_HEIGHT_SET;
constexpr KtBitfield kWholeImage = KI_SCREEN_BUFFER_FLAG_WHOLE_IMAGE;
constexpr KtBitfield kSubImageOnly = KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_ONLY;

constexpr KtNat32 kRowBuffers = 4;

// Diagnostic 854: the module has no context (before initialise or after terminate).
constexpr KtNat32 kNoContext = 854;

}  // namespace sb

/* The installed pipeline functions. */
using SbAccumulateFunc = void (*)(KtFloat *stored, const KtFloat *incoming, KtDouble weight, KtNat8 n);
using SbStencilOpFunc = KtNat8 (*)(KtNat8 counter, KtNat8 reference);
using SbStencilTestFunc = bool (*)(KtNat8 counter, KtNat8 reference);

/* One plane: its layout and its data (owned by the screen buffer). */
struct SbPlane {
  KtNat32 components;  // per stored pixel: colour 3 (1 while RGBE), the others 1
  KtNat32 count;       // pixels held, 0 without data
  KtEnum precision;
  KtInt32 stride;      // storage units from one row to the next
  void *data;
};

struct _KtScreenBuffer {
  KtInt32 tag;  // 69 while alive
  KtScreenBufferVal contents;
  KtNat32 width, height;
  KtBoolean depth_test;
  KtBoolean stencil_test;
  KtEnum stencil_function;
  KtNat8 stencil_reference, stencil_mask;
  KtNat32 memory;        // bytes of the record and its plane data
  KtNat32 extra_memory;  // the part of it due to extra planes
  KtBitfield flags;
  KtEnum stencil_pass_op, stencil_fail_op;
  KtBoolean accumulate;
  KtFloat accumulate_weight;
  KtEnum accumulate_op;
  KtBoolean alpha_blend;
  SbPlane planes[sb::kPlanes];
  KtNat32 x0, x1, y0, y1;  // the sub-image, inclusive
  SbAccumulateFunc accumulate_fn;
  SbStencilOpFunc stencil_pass_fn;
  SbStencilOpFunc stencil_fail_fn;
  SbStencilTestFunc stencil_test_fn;
  KtInt32 last_extra_id;
  _KtScreenBuffer *next;  // the live list
  // The area the planes hold (the whole image, or the sub-image of the time they
  // were allocated); every pixel and row access is placed and checked against it.
  KtNat32 area_x0, area_y0, area_width, area_height;
  // A worker thread's copy of a record: the record it copies, whose planes it
  // shares; null for a record of its own.
  _KtScreenBuffer *origin;
};

/* A per-thread row buffer. */
struct SbRowBuffer {
  void *buffer;
  KtNat32 capacity;  // bytes
  KtBoolean in_use;
};

/* The driver call-backs the module puts its own functions in front of. */
enum SbHook : int {
  kHookImageBegin = 0,
  kHookImageEnd,
  kHookScanNat8,
  kHookScanFloat,
  kHookScanFloat4,
  kHookImageExt,     // the extended output's rows and end: while the farmer forwards
  kHookImageEndExt,  // worker rows, what they send on is not stored again
  kHooks
};

/* The module context, one per thread. */
struct SbContext {
  void *driver;             // the driver the functions were installed on
  KtFunc saved[kHooks];     // what the slots held before the module's functions
  KtBoolean no_store;       // rows pass on without being stored
  KtBoolean busy;           // KiScreenBufferSet is running
  KtFunc mt_scanline_output;     // KiMultiThreadScanlineOutput (0x52000C)
  KtFunc mt_is_multithreading;   // KiMultiThreadIsMultiThreading (0x52000D)
  SbRowBuffer rows[sb::kRowBuffers];
  _KtScreenBuffer *current;
  KtBoolean no_output;          // control 0x450064
  KtBoolean no_row_forwarding;  // control 0x450401
  KtBoolean stubs_registered;
  // Beside those: which slots' chains hold the module's function (at the top or
  // under a function installed after it), the farmer's forwarding in progress, the
  // master context flag and a worker's own copy of the current record.
  KtBoolean in_chain[kHooks];
  KtBoolean pass_through;
  KtBoolean master;
  _KtScreenBuffer *record_copy;
  // The bounds array of the last region enquiry and the buffer of the last data
  // description enquiry (each context's own).
  KtNat32 *region_bounds;
  void *enquiry;
  KtNat32 enquiry_bytes;
};

/* ---- module (sb_module.cpp) ---------------------------------------------------------------- */
// The calling thread's context, null while the module is down.
SbContext *ks_sb_context(void);
// Records from the module's free list, linked at the head of the live list.
_KtScreenBuffer *ks_sb_record_new(void);
void ks_sb_record_free(_KtScreenBuffer *sb);

/* ---- the object (sb_buffer.cpp) --------------------------------------------------------------- */
inline bool ks_sb_valid(const _KtScreenBuffer *sb) { return sb && sb->tag == sb::kTag; }
inline bool ks_sb_has(const _KtScreenBuffer *sb, int plane) { return (sb->contents & sb::bit(plane)) != 0; }
// Bytes of a plane's data.
size_t ks_sb_plane_bytes(const SbPlane &p);
// Frees the selected planes' data, clearing their contents bits and memory.
void ks_sb_free_planes(_KtScreenBuffer *sb, KtScreenBufferVal planes);
// Allocates and initialises the selected planes (all or none).
KtStatus ks_sb_allocate_planes(_KtScreenBuffer *sb, KtScreenBufferVal planes);
// Frees every plane of a live record (module terminate).
void ks_sb_release(_KtScreenBuffer *sb);

/* ---- storage (sb_access.cpp) ------------------------------------------------------------------ */
// The stored pixels of sub-image columns x0..x1 at an absolute row: the index of the
// first one and the count; false when the row or the columns lie outside what the
// planes hold.
struct SbSpan {
  size_t pixel;
  KtNat32 count;
};
bool ks_sb_span(const _KtScreenBuffer *sb, KtNat32 image_row, SbSpan *span);
bool ks_sb_span_of(const _KtScreenBuffer *sb, KtNat32 image_row, KtNat32 x0, KtNat32 x1, SbSpan *span);
// A plane's values at a span as floats `stride` apart (colour: three per pixel), and back.
void ks_sb_load(const SbPlane &p, const SbSpan &s, KtFloat *out, size_t stride);
void ks_sb_store(SbPlane &p, const SbSpan &s, const KtFloat *in, size_t stride);
// The colour plane as 8-bit RGB, and back.
void ks_sb_load_nat8(const SbPlane &p, const SbSpan &s, KtNat8 *out);
void ks_sb_store_nat8(SbPlane &p, const SbSpan &s, const KtNat8 *in);
// Stores depths straight into the depth plane at an absolute row (the depth render's hook).
KtStatus ks_sb_store_depth_row(_KtScreenBuffer *sb, KtNat32 image_row, const KtFloat *depths);

/* ---- pipeline (sb_pipeline.cpp) -------------------------------------------------------------- */
KtStatus ks_sb_setup_pipeline(_KtScreenBuffer *sb);
// Takes the first free row buffer of at least `floats` floats (or makes one); null with
// the slot at -1 when all four are in use or memory runs out.
KtFloat *ks_sb_row_buffer(SbContext *c, KtNat32 floats, int *slot);
void ks_sb_row_release(SbContext *c, int slot);
void ks_sb_row_buffers_free(SbContext *c);
// The pipeline writes of the row formats (the span is already checked).
enum class SbFormat { kRGB, kRGBA, kRGBZ, kRGBAZ, kNat8 };
bool ks_sb_pipeline_applies(const _KtScreenBuffer *sb, SbFormat format);
KtStatus ks_sb_pipeline_write(_KtScreenBuffer *sb, SbFormat format, const SbSpan &span, const void *data);
// Single pixels: stored + value x weight.
void ks_sb_accumulate_pixel(_KtScreenBuffer *sb, int plane, const SbSpan &span, const KtFloat *value);

/* ---- the driver (sb_driver.cpp) ------------------------------------------------------------ */
// Puts the module's functions in front of the current driver again when it changed.
KtStatus ks_sb_update_driver(void);
// Puts the driver's own functions back (module terminate).
KtStatus ks_sb_driver_terminate(void);
KtStatus ks_sb_render_depth(void);
KtStatus ks_sb_mt_scanline_output(void *data, KtInt32 row, KtStatus (*output)(KtInt32, void *));
// True while a multithreaded farm is active in the calling thread's context.
bool ks_sb_multithreading(const SbContext *c);

/* ---- regions, extra planes and data descriptions (sb_region.cpp, sb_plane.cpp) ------------------ */
KtStatus ks_sb_regions_initialise(void);
KtStatus ks_sb_regions_terminate(void);
KtStatus ks_sb_planes_initialise(void);
KtStatus ks_sb_planes_terminate(void);
KtStatus ks_sb_descriptions_initialise(void);
KtStatus ks_sb_descriptions_terminate(void);
// What a context holds of the enquiries.
void ks_sb_enquiries_free(SbContext *c);

/* ---- native stubs (sb_stubs.cpp) ---------------------------------------------------------------- */
KtStatus ks_sb_register_vm_stubs(SbContext *c);
void ks_sb_stubs_reset(void);

#endif /* KI_SB_INTERNAL_H */
