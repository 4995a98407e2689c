/*
 * dr_internal.h - what the parts of the driver module share: the driver object,
 * the per-thread module state, the driver stack, the built-in drivers' entries and
 * the helpers of conversions and images. Not part of the call interface.
 */
#ifndef KI_DR_INTERNAL_H
#define KI_DR_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstring>

#include "ki_support.hpp"
#include "kidriver.h"
#include "kimemman.h"

namespace dr {

constexpr KtNat32 kModule = KI_MODULE_DRIVER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;          // 0x20000012
constexpr KtStatus kBadArg = KI_COND_BAD_ARG;         // 0x12
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;   // 0x20000006
constexpr KtStatus kNotAvailable = KI_COND_NOT_AVAILABLE;  // 0x102
constexpr KtStatus kNotHandled = KI_DRIVER_NOT_HANDLED;    // 0x100
constexpr KtStatus kWrongState = KI_DRIVER_WRONG_STATE;    // 0x10
constexpr KtStatus kNoPush = KI_DRIVER_NO_PUSH;            // 0x22
constexpr KtStatus kFail = KI_STATUS_FAIL;                 // 0x2

// Slots are indexed by the low byte of the call-back id.
constexpr KtNat32 kSlots = (KI_CALLBACK_DRIVER_LAST & 0xFFu) + 1;

// Names of the built-in drivers.
constexpr const char *kNullName = "kidrvnul";
constexpr const char *kImageName = "kidrvimg";
constexpr const char *kMultName = "kidrvmul";

// The view module's projections, reached by id.
constexpr KtNat32 kViewScreenToImage = 0x9040Fu;
constexpr KtNat32 kViewWorldToScreen = 0x90411u;
using ViewWorldToScreen = KtStatus (*)(const KtPoint *world, KtHPoint *screen);
using ViewScreenToImage = KtStatus (*)(const KtHPoint *screen, KtInt32 *image);

// The multithreading module's image service for worker threads.
constexpr KtNat32 kMtImageRead = 0x52000Au;
constexpr KtNat32 kMtImageDestroy = 0x52000Eu;

// Extended output states.
enum ExtState : KtInt32 { kExtIdle = 0, kExtDirect = 1, kExtSkipped = 2, kExtBuffered = 3 };

}  // namespace dr

/* A driver object: the functions its entry gave and one slot per call-back id. */
struct _KtDriver {
  _KtDriver *next;
  const char *name;  // owned by the driver's module, not copied
  KtModuleEntry entry;
  KtModuleControlFunc control_set;
  KtModuleControlFunc control_get;
  KtModuleCallBackFunc callback;
  KtBoolean active;  // 1 between display begin and end; read and written atomically
  // Colour index utilities: the driver's own 8-bit row function while they interpose,
  // the colour-method state and an initialised flag.
  KtFunc ciu_row;
  void *ciu_state;
  KtBoolean ciu_initialised;
  KtInt32 clip_xmax, clip_xmin, clip_ymax, clip_ymin;
  KtFunc own_image_begin;
  KtInt32 image_xmin, image_xmax, image_ymin, image_ymax;
  KtBoolean image_begun;
  KtInt32 ext_state;
  KtBoolean ext_buffering;
  KtBitfield capability;
  KtFunc slots[dr::kSlots];  // 0x1A0027-0x1A002A live in the fields above
  KtFunc own_prim_begin;
  KtBoolean prim_begun;
};

/* ---- colour index utilities --------------------------------------------------------------- */

// The utility record of one driver: the settings read from its controls, the lookup
// tables of its display format and the conversion method turning rows into indices.
struct KtImageUtils;
using DrCiuSetSize = KtStatus (*)(KtImageUtils *u, KtInt32 width, KtInt32 height);
using DrCiuConvert = void (*)(KtImageUtils *u, const KtNat8 *rgb, KtInt32 *index);
using DrCiuTerminate = void (*)(KtImageUtils *u);
using DrCiuIndex = KtInt32 (*)(const KtImageUtils *u, const KtNat8 *rgb);

struct KtImageUtils {
  KtInt32 format;
  KtInt32 highest[3];  // levels less one, per channel
  KtInt32 step[3];     // 255 / highest (at least 1); 1 for true colour
  KtNat32 mult[3];
  KtNat32 mask[3];     // packed format only
  KtInt32 base;
  KtFloat gamma;
  KtInt32 conversion;  // -1 while the control cannot be read
  KtFloat amplitude;
  // Per channel, 256 entries each: the channel's part of the index (bytes for the
  // 8-bit formats, stored here widened), and the value less its quantised level.
  KtInt32 *lookup[3];
  KtInt32 *error[3];
  KtInt32 pixels;  // of a row, from the image size
  KtInt32 row;     // the row being converted
  KtInt32 *index;  // one index per pixel of a row
  void *method;
  DrCiuSetSize set_size;
  DrCiuConvert convert;
  DrCiuTerminate terminate;
  DrCiuIndex index_of;
};

// What the display-capable driver published when its utilities were initialised.
struct DrPublished {
  KtInt32 format;  // 0 while no display format is known
  KtFloat gamma, amplitude;
  KtNat32 mult[3], mask[3];
  KtInt32 size, base, conversion;
  KtBoolean valid;
};

// One display level of the in-memory driver.
struct DrMemLevel {
  KtImage *image;
  KtInt32 bias_x, bias_y;                  // subtracted from incoming coordinates
  KtInt32 clip[4];                         // the line-clip window saved for a nested level
  KtNat8 colour[4];
  KtInt32 colour_index;
  KtNat8 background[4];
  KtInt32 background_index;
  KtNat32 width, height;
  KtBoolean set_at_origin;
  KtBoolean saved_utils;                   // the utilities were active when a nested level began
  KtBoolean drawn_valid;
  KtInt32 drawn[4];                        // xmin, xmax, ymin, ymax in image coordinates
  KtInt32 row_skip;                        // leading row pixels left of a start clamped to 0
  KtImage *realtime;
  KtBoolean realtime_owned;
  DrMemLevel *outer;
};

struct DrEnabled {
  _KtDriver *driver;
  DrEnabled *next;
};

struct DrCodec {
  KtInt32 id;
  KtImageEncodeFunc encode;
  KtImageDecodeFunc decode;
  KtInt32 properties;
  const char *driver_name;
};

/* The module state: the module context, one copy per thread. */
struct DrState {
  KtNat32 count;
  _KtDriver *drivers;  // newest first
  const char **names;
  KtNat32 names_capacity;

  _KtDriver *current;
  _KtDriver copy;  // the current-driver copy: every call without a driver goes here
  _KtDriver *null_driver, *image_driver, *mult_driver;
  _KtDriver *display_driver;
  KtBoolean app_current;  // the first application driver was made current

  DrEnabled *enabled, *enabled_tail;

  _KtDriver **stack;
  KtNat32 stack_capacity;
  KtNat32 depth;
  _KtDriver *top;

  KtDriverImageReadFunc read_hook;
  KtImage *images, *images_tail;

  // Module-level controls.
  const char *title;
  KtBoolean buffering, clear, set_at_origin, defer_decode, keep_encoded, track_region, text_push;
  KtBitfield mode;

  KtThreadLock text_lock;  // shared by every thread's copy
  KtThreadLockRecursive update_lock;  // likewise: one system update at a time
  KtBoolean terminating;
  KtBoolean master;        // the state the module made, not a thread's copy

  // Display settings published by the display-capable driver's colour utilities.
  DrPublished published;

  // The in-memory driver: its display levels, real-time mode and colour cells, and
  // whether its colour utilities are active.
  DrMemLevel *mem_level;
  KtBoolean mem_realtime, mem_refresh, mem_utils;
  KtNat32 *mem_cells;
  void *mem_row;  // an RGBA row's colours on their way to the colour utilities
  size_t mem_row_capacity;

  // Extended output: the channel image record of the last extended image begin and
  // the row store that the channels begun buffered share.
  KtChannelImage ext_record;
  unsigned char **ext_rows;
  KtInt32 ext_width, ext_height;
  size_t ext_bytes;  // per pixel
  KtInt32 ext_channels, ext_highest, ext_last, ext_pass;

  // Work buffers of the conversions (each copy has its own).
  void *row;
  size_t row_capacity;
  KtInt32 *points;
  size_t points_capacity;
};

/* ---- module (dr_module.cpp) ------------------------------------------------------------- */
DrState *ks_id_state(void);
KtStatus ks_id_entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *word);
KtStatus ks_id_control_set(KtNat32 key, _data *value);
KtStatus ks_id_control_get(KtNat32 key, _data *value);
// Grows a work buffer to at least `size` bytes (never shrinks); false when it cannot.
bool ks_id_reserve(void **buffer, size_t *capacity, size_t size);
// The system update that makes modules fetch their cached call-backs again. Worker
// threads setting their drivers at once run one update at a time.
void ks_id_system_update(DrState *state);

/* ---- drivers (dr_driver.cpp) ------------------------------------------------------------ */
_KtDriver *ks_id_push_driver(_KtDriver *driver, DrState *state);
_KtDriver *ks_id_pop_driver(DrState *state);
bool ks_id_in_list(const DrState *state, const _KtDriver *driver);
bool ks_id_builtin(const DrState *state, const _KtDriver *driver);
// Ids of driver slots (0x1A0001-0x1A003A but 0x1A0014 and 0x1A0035).
bool ks_id_settable(KtNat32 id);
// Reads or writes one slot (0x1A0027-0x1A002A are the driver's own functions); a
// write of 0x1A0003 other than the image-begin wrapper clears the image-begun flag.
KtFunc ks_id_slot_get(const _KtDriver *driver, KtNat32 id);
void ks_id_slot_put(_KtDriver *driver, KtNat32 id, KtFunc function);
KtStatus ks_id_image_begin(KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax);
KtStatus ks_id_refuse_control(KtNat32 key, _data *value);
KtStatus ks_id_empty_call_back(KtNat32 operation, KtNat32 id, KtFunc *word);
inline bool ks_id_active(const _KtDriver *d) { return __atomic_load_n(&d->active, __ATOMIC_ACQUIRE) != 0; }
inline void ks_id_set_active(_KtDriver *d, bool on) { __atomic_store_n(&d->active, on ? 1u : 0u, __ATOMIC_RELEASE); }

/* ---- conversions (dr_convert.cpp) -------------------------------------------------------- */
// Fills the empty slots of a new driver with the null driver's functions and the
// module's conversions.
void ks_id_fill_defaults(_KtDriver *driver, const _KtDriver *null_driver);

/* ---- colour index utilities (dr_utils.cpp) and their methods (dr_methods.cpp) ------------- */
// The driver the utilities serve: the driver being called, or the current driver
// itself when that is its copy (the copy then refers to the same utilities).
_KtDriver *ks_id_served(DrState *state);
// After a change of a driver's utilities: the current-driver copy follows.
void ks_id_utils_sync(DrState *state, const _KtDriver *driver);
// A driver going away lets go of its utilities.
void ks_id_utils_release(_KtDriver *driver);
inline KtImageUtils *ks_id_utils(const _KtDriver *d) {
  return d && d->ciu_initialised ? static_cast<KtImageUtils *>(d->ciu_state) : nullptr;
}
// Picks the method of a conversion value and initialises it (0 or 0x20000006).
enum class DrMethod { kNearest, kGreyscale, kRandom, kFloydSteinberg, kOrdered };
KtStatus ks_id_method_init(KtImageUtils *u, DrMethod method, KtFloat amplitude);
// The Floyd-Steinberg shares of an error e: below left, below, right and below
// right (3/16, 5/16, 7/16 and the rest), adding up exactly to e.
void ks_id_fs_shares(KtInt32 e, KtInt32 shares[4]);
// The nearest index of one colour: base plus the three lookups.
KtInt32 ks_id_index_sum(const KtImageUtils *u, const KtNat8 *rgb);

/* ---- the in-memory driver (dr_memory.cpp, dr_draw.cpp) ------------------------------------- */
// The image of the current level as drawing needs it; answers 2 when there is no
// usable image.
struct DrCanvas {
  KtImage *image;
  unsigned char *data;
  size_t row_offset;
  KtInt32 bytes;                   // per pixel: 1, 3 or 4; 0 for depths not drawn
  KtInt32 xmin, xmax, ymin, ymax;  // the window, inside the image
  KtInt32 format;
};
KtStatus ks_id_mem_canvas(DrMemLevel *level, DrCanvas *canvas);
// The bytes one colour writes (the colour rule of the image's format and depth);
// false when the format cannot take colours at this depth.
struct DrPen {
  KtNat8 bytes[4];
};
bool ks_id_mem_pen(const DrCanvas &c, const KtNat8 *rgba, KtInt32 index, DrPen *pen);
// Reports a drawn rectangle (image coordinates) while the drawn area is tracked,
// painting what the grown area adds with the background.
KtStatus ks_id_mem_report(DrState *s, DrMemLevel *level, const DrCanvas &c, KtInt32 xmin, KtInt32 xmax,
                          KtInt32 ymin, KtInt32 ymax);
inline void ks_id_mem_put(const DrCanvas &c, const DrPen &p, KtInt32 x, KtInt32 y) {
  unsigned char *q = c.data + static_cast<size_t>(y) * c.row_offset + static_cast<size_t>(x) * c.bytes;
  for (KtInt32 i = 0; i < c.bytes; ++i) q[i] = p.bytes[i];
}
inline bool ks_id_mem_inside(const DrCanvas &c, int64_t x, int64_t y) {
  return x >= c.xmin && x <= c.xmax && y >= c.ymin && y <= c.ymax;
}
// Writes the pixels x0 .. x1 - 1 of row y (all inside the window).
void ks_id_mem_fill(const DrCanvas &c, const DrPen &p, KtInt32 y, KtInt32 x0, KtInt32 x1);
// The drawing colour's index recomputed while the colour utilities are active.
void ks_id_mem_refresh_index(DrState *s, DrMemLevel *level);
KtStatus ks_id_mem_point(const KtInt32 *point);
KtStatus ks_id_mem_line(const KtInt32 *from, const KtInt32 *to);
KtStatus ks_id_mem_primitive(KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *data);

/* ---- extended output (dr_ext.cpp) -------------------------------------------------------- */
KtStatus ks_id_ext_begin_default(const KtChannelImage *record, void *channel);
KtStatus ks_id_ext_end_default(void *channel);
KtStatus ks_id_ext_rows_default(void *channel, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data);
KtInt32 ks_id_channel_supported_default(KtInt32 format);

/* ---- built-in drivers -------------------------------------------------------------------- */
// What a built-in driver's entry answers itself (queries 1, 2, 5, 6, 9 and 12);
// every other query goes to KiEntryDriver.
struct DrBuiltInEntry {
  const char *name;
  KtModuleControlFunc control_set, control_get;
  KtModuleCallBackFunc call_back;
  KtStatus (*initialise)(void), (*terminate)(void);  // null: nothing to do
};
KtStatus ks_id_builtin_entry(const DrBuiltInEntry &entry, KtNat32 query, _data *answer);
// The call-back function of a built-in driver that gives no call-back of its own:
// a request to replace one is refused.
KtStatus ks_id_no_call_backs(KtNat32 operation, KtNat32 id, KtFunc *word);
// Creates a built-in driver from its entry and records it in the module state.
KtStatus ks_id_builtin_create(KtModuleEntry entry, _KtDriver *DrState::*record);
KtStatus ks_id_init_kidrvnul(void);
KtStatus ks_id_term_kidrvnul(void);
KtStatus ks_id_init_kidrvimg(void);
KtStatus ks_id_term_kidrvimg(void);
KtStatus ks_id_init_kidrvmul(void);
KtStatus ks_id_term_kidrvmul(void);
KtStatus kidrvnul_entry(KtNat32 query, _data *answer);
KtStatus kidrvimg_entry(KtNat32 query, _data *answer);
KtStatus kidrvmul_entry(KtNat32 query, _data *answer);
// Clears the null driver's interrupt flag (module start).
void ks_id_interrupt_reset(void);
// A thread's copy of the module state lets go of the in-memory driver's levels, its
// colour cells and the extended row store.
void ks_id_mem_release(DrState *state);
void ks_id_ext_release(DrState *state);
// The driver whose line-clip window the clipping functions use.
_KtDriver *ks_id_clip_driver(DrState *state);

/* ---- images (dr_image.cpp) --------------------------------------------------------------- */
bool ks_id_image_known(const DrState *state, const KtImage *image);
KtStatus ks_id_images_destroy(DrState *state);
// Bytes per pixel of a depth, and the byte count of a whole image (0 when the
// dimensions are not positive or the count does not fit a block).
inline size_t ks_id_pixel_bytes(KtInt32 depth) { return depth > 0 ? (static_cast<size_t>(depth) + 7) / 8 : 0; }
size_t ks_id_image_bytes(KtInt32 width, KtInt32 height, KtInt32 depth);

/* ---- codecs (dr_codec.cpp) --------------------------------------------------------------- */
KtStatus ks_id_init_image_codec(void);
KtStatus ks_id_term_image_codec(void);

/* ---- reading (dr_read.cpp) ------------------------------------------------------------- */
KtImage *ks_id_image_read(const char *name);
// On a worker thread: has the farmer read the file (true, with its answer).
bool ks_id_hand_read_to_farmer(const char *name, KtImage **image);

/* ---- native stubs (dr_stubs.cpp) ---------------------------------------------------------- */
KtStatus ks_id_register_vm_stubs(void);
void ks_id_stubs_reset(void);

template <typename F> inline F dr_fn(KtFunc f) { return reinterpret_cast<F>(f); }

/* Pushes the driver (the current-driver copy when null), calls its slot for the id
 * with the arguments, pops it and answers the slot's status. */
template <typename F, typename... A> inline KtStatus ks_id_call(_KtDriver *driver, KtNat32 id, A... args) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = driver ? driver : &s->copy;
  if (!ks_id_push_driver(d, s)) return dr::kNoPush;
  auto f = dr_fn<F>(d->slots[id & 0xFFu]);
  KtStatus r = f ? f(args...) : dr::kNotAvailable;
  ks_id_pop_driver(s);
  return r;
}

#endif /* KI_DR_INTERNAL_H */
