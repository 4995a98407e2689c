// Module 26, "kidriver": its entry, the per-thread module state and its copies,
// the control keys of the driver family, the module call-back function, and the
// order in which the module starts and ends its built-in drivers.

#include <cstdio>
#include <new>

#include "dr_internal.h"
#include "ki_module.hpp"

namespace {

using namespace dr;

constexpr const char *kName = "kidriver";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kBuildTime = 0x47162C6Cu;
constexpr KtNat32 kStackStart = 5;

// Stored with release order once the state is built and registered, and loaded with acquire in
// ks_id_state, so a thread that reads true also sees everything written before the store.
std::atomic<bool> g_up{false};
// terminate works from this pointer instead of the calling thread's context. Null means there is
// nothing to end.
DrState *g_master = nullptr;

/* ---- state ------------------------------------------------------------------------------- */

DrState *state_make() {
  // The record is zeroed, so pointers, counts and flags that no caller sets start as null or 0.
  // The clean-up paths rely on that for parts that were not made. A failed allocation gives null.
  auto *s = static_cast<DrState *>(KiAllocate(sizeof(DrState)));
  if (s) std::memset(s, 0, sizeof *s);
  return s;
}

// A fresh stack holding only the state's own current-driver copy.
bool stack_make(DrState *s) {
  // On failure the capacity, depth and top are left as they were. On success top points into this
  // very state, so a state copied byte for byte has to call this again, or its top would still
  // point at the master's copy.
  s->stack = static_cast<_KtDriver **>(KiAllocate(kStackStart * sizeof(_KtDriver *)));
  if (!s->stack) return false;
  s->stack_capacity = kStackStart;
  s->depth = 0;
  s->top = &s->copy;
  return true;
}

// Frees what the state owns but not the state itself, which the caller frees afterwards. The
// pointers are cleared so that nothing can reach the released blocks through a state that lives on
// for a few more steps.
void state_free_parts(DrState *s) {
  for (DrEnabled *n = s->enabled; n;) {
    // The link is read before the node is freed, because the node's memory is gone after the next
    // call.
    DrEnabled *next = n->next;
    KiDeallocate(n);
    n = next;
  }
  s->enabled = s->enabled_tail = nullptr;
  KiDeallocate(s->stack);
  KiDeallocate(s->names);
  KiDeallocate(s->row);
  KiDeallocate(s->points);
  s->stack = nullptr;
  s->names = nullptr;
  s->row = nullptr;
  s->points = nullptr;
}

// A thread's copy: the master's drivers and settings, but no current driver, no
// enabled drivers, no images, and stacks and work buffers of its own.
KtStatus context_copy(void *master, void **entry) {
  *entry = nullptr;
  auto *m = static_cast<DrState *>(master);
  DrState *c = state_make();
  if (!c) return kNoMemory;
  // Everything is copied first, so the settings, the driver list, the read hook and both lock
  // pointers come along. A field that owns memory or points into the master must then be reset
  // below, or two states would free the same block; a new field of that kind needs its own line
  // here.
  std::memcpy(c, m, sizeof *c);
  std::memset(&c->copy, 0, sizeof c->copy);
  c->current = nullptr;
  c->enabled = c->enabled_tail = nullptr;
  c->images = c->images_tail = nullptr;
  c->names = nullptr;
  c->names_capacity = 0;
  c->row = nullptr;
  c->row_capacity = 0;
  c->points = nullptr;
  c->points_capacity = 0;
  // Cleared so that context_delete will free this state; a state with the flag set is left to
  // terminate.
  c->master = 0;
  c->stack = nullptr;
  // The in-memory driver's levels and the extended row store belong to the thread
  // that made them.
  c->mem_level = nullptr;
  c->mem_cells = nullptr;
  c->mem_row = nullptr;
  c->mem_row_capacity = 0;
  c->mem_realtime = c->mem_refresh = c->mem_utils = 0;
  c->ext_rows = nullptr;
  c->ext_channels = 0;
  // The push is tried only after the stack exists. If either step fails, the stack is the one
  // block the copy may own, since its other buffers were nulled above, so freeing it and the
  // record is enough.
  if (!stack_make(c) || !ks_id_push_driver(&c->copy, c)) {
    KiDeallocate(c->stack);
    KiDeallocate(c);
    return kNoMemory;
  }
  *entry = c;
  return 0;
}

KtStatus context_delete(void *context) {
  auto *c = static_cast<DrState *>(context);
  // The master state is freed by terminate, which still needs it after the drivers have ended, so
  // deleting its context does nothing and reports success.
  if (!c || c->master) return 0;
  // Both releases take the state itself, so they run while the record and its fields are still
  // there.
  ks_id_mem_release(c);
  ks_id_ext_release(c);
  state_free_parts(c);
  return KiDeallocate(c);
}

/* ---- control keys ---------------------------------------------------------------------------- */

enum class Handling : KtNat8 { kDriver, kModule, kImageDriver };

// One row per control key. The handling decides who answers: the module's own fields, the current
// driver's copy, or the image driver. The type and fallback are read in one place,
// ks_id_control_get, when a kDriver key fails.
struct Key {
  KtNat32 key;
  const char *name;  // the full name, or null: the key is printed with "%#x"
  Handling handling;
  KtType type;
  KtDataValue fallback;  // reported when the driver's get fails
};

// The three fallbacks are constant expressions, so the key table can be built at compile time. For
// example, a failed get of KI_CONTROL_DRIVER_GAMMA reports 1.0, while one of
// KI_CONTROL_DRIVER_RGB_BASE reports -1.
constexpr KtDataValue none() { return KtDataValue{.int32 = 0}; }
constexpr KtDataValue minus_one() { return KtDataValue{.int32 = -1}; }
constexpr KtDataValue one_f() { return KtDataValue{.flt = 1.0f}; }

// The two macros fix the handling. A module key takes no fallback because module_get answers it
// without a driver. The image key fits neither macro, so its row is written out in full.
#define DRIVER_KEY(id, nm, t, v) {id, nm, Handling::kDriver, t, v}
#define MODULE_KEY(id, nm, t) {id, nm, Handling::kModule, t, none()}
// The order of rows has no effect, since find_key compares them one by one. A key marked as a
// module key also needs a branch in module_set and module_get or a case in module_flag; without
// one, both calls return 0 and do nothing.
constexpr Key kKeys[] = {
    DRIVER_KEY(0x1A0001u, "KI_CONTROL_DRIVER_NAME", KI_TYPE_STRING, none()),
    DRIVER_KEY(0x1A0002u, "KI_CONTROL_DRIVER_DESCRIPTION", KI_TYPE_ENUM, none()),
    DRIVER_KEY(0x1A0003u, "KI_CONTROL_DRIVER_FILE_SUFFIX", KI_TYPE_STRING, none()),
    MODULE_KEY(0x1A0004u, "KI_CONTROL_DRIVER_TITLE", KI_TYPE_STRING),
    DRIVER_KEY(0x1A0005u, "KI_CONTROL_DRIVER_NBUFFERS", KI_TYPE_NAT32, none()),
    DRIVER_KEY(0x1A0006u, "KI_CONTROL_DRIVER_BUFFER", KI_TYPE_POINTER, none()),
    DRIVER_KEY(0x1A0007u, "KI_CONTROL_DRIVER_GAMMA", KI_TYPE_FLOAT, one_f()),
    DRIVER_KEY(0x1A0008u, "KI_CONTROL_DRIVER_CONVERSION", KI_TYPE_ENUM, none()),
    DRIVER_KEY(0x1A0009u, "KI_CONTROL_DRIVER_WIDTH", KI_TYPE_NAT32, none()),
    DRIVER_KEY(0x1A000Au, "KI_CONTROL_DRIVER_HEIGHT", KI_TYPE_NAT32, none()),
    MODULE_KEY(0x1A000Bu, "KI_CONTROL_DRIVER_BUFFERING", KI_TYPE_BOOLEAN),
    MODULE_KEY(0x1A000Cu, "KI_CONTROL_DRIVER_CLEAR", KI_TYPE_BOOLEAN),
    DRIVER_KEY(0x1A000Du, "KI_CONTROL_DRIVER_FILE", KI_TYPE_POINTER, none()),
    {0x1A000Eu, "KI_CONTROL_DRIVER_IMAGE", Handling::kImageDriver, KI_TYPE_POINTER, none()},
    DRIVER_KEY(0x1A000Fu, "KI_CONTROL_DRIVER_XOFFSET", KI_TYPE_NAT32, none()),
    DRIVER_KEY(0x1A0010u, "KI_CONTROL_DRIVER_YOFFSET", KI_TYPE_NAT32, none()),
    MODULE_KEY(0x1A0011u, "KI_CONTROL_DRIVER_MODE", KI_TYPE_BITFIELD),
    DRIVER_KEY(0x1A0012u, "KI_CONTROL_DRIVER_WINDOW", KI_TYPE_POINTER, none()),
    DRIVER_KEY(0x1A0013u, "KI_CONTROL_DRIVER_COLOUR_MAP", KI_TYPE_POINTER, none()),
    DRIVER_KEY(0x1A0014u, "KI_CONTROL_DRIVER_RGB_BASE", KI_TYPE_INT32, minus_one()),
    DRIVER_KEY(0x1A0015u, "KI_CONTROL_DRIVER_RGB_SIZE", KI_TYPE_INT32, minus_one()),
    DRIVER_KEY(0x1A0016u, "KI_CONTROL_DRIVER_RGB_R_MULT", KI_TYPE_INT32, minus_one()),
    DRIVER_KEY(0x1A0017u, "KI_CONTROL_DRIVER_RGB_G_MULT", KI_TYPE_INT32, minus_one()),
    DRIVER_KEY(0x1A0018u, "KI_CONTROL_DRIVER_RGB_B_MULT", KI_TYPE_INT32, minus_one()),
    DRIVER_KEY(0x1A0019u, "KI_CONTROL_DRIVER_DITHER_AMP", KI_TYPE_FLOAT, none()),
    DRIVER_KEY(0x1A001Au, "KI_CONTROL_DRIVER_MAKE_CHILD", KI_TYPE_BOOLEAN, none()),
    DRIVER_KEY(0x1A001Bu, "KI_CONTROL_DRIVER_GREYSCALE_MIN", KI_TYPE_INT32, minus_one()),
    DRIVER_KEY(0x1A001Cu, "KI_CONTROL_DRIVER_COMPRESSION", KI_TYPE_ENUM, none()),
    MODULE_KEY(0x1A001Du, "KI_CONTROL_DRIVER_SET_AT_ORIGIN", KI_TYPE_BOOLEAN),
    DRIVER_KEY(0x1A001Eu, "KI_CONTROL_DRIVER_PALETTE_CELLS", KI_TYPE_INT32, minus_one()),
    DRIVER_KEY(0x1A001Fu, "KI_CONTROL_DRIVER_CAPABILITY", KI_TYPE_BITFIELD, none()),
    DRIVER_KEY(0x1A0020u, "KI_CONTROL_DRIVER_LOGICAL_UNITS", KI_TYPE_ENUM, none()),
    DRIVER_KEY(0x1A0021u, "KI_CONTROL_DRIVER_SCALE", KI_TYPE_FLOAT, none()),
    DRIVER_KEY(0x1A0022u, nullptr, KI_TYPE_POINTER, none()),
    DRIVER_KEY(0x1A0023u, nullptr, KI_TYPE_NAT32, none()),
    DRIVER_KEY(0x1A0024u, nullptr, KI_TYPE_NAT32, none()),
    DRIVER_KEY(0x1A0025u, nullptr, KI_TYPE_NAT32, none()),
    DRIVER_KEY(0x1A0026u, nullptr, KI_TYPE_BOOLEAN, none()),
    MODULE_KEY(0x1A002Fu, nullptr, KI_TYPE_BOOLEAN),
    MODULE_KEY(0x1A0030u, nullptr, KI_TYPE_BOOLEAN),
    MODULE_KEY(0x1A0031u, nullptr, KI_TYPE_BOOLEAN),
    MODULE_KEY(0x1A0100u, nullptr, KI_TYPE_BOOLEAN),
};
#undef DRIVER_KEY
#undef MODULE_KEY

// Null for a key outside the table. The control functions then skip the driver call and issue
// their diagnostic: 0x1A0027, for instance, has no row and is printed as "0x1a0027".
const Key *find_key(KtNat32 key) {
  for (const Key &k : kKeys)
    if (k.key == key) return &k;
  return nullptr;
}

// The key's text in diagnostics: its name, or the key printed with "%#x".
struct KeyText {
  // Large enough for any 32-bit key: "0x", eight digits and the terminator make 11 characters. As
  // text may point into this array, it is valid only as long as the object itself.
  char buffer[16];
  const char *text;
  KeyText(KtNat32 key, const Key *k) {
    if (k && k->name) {
      text = k->name;
    } else {
      std::snprintf(buffer, sizeof buffer, "%#x", key);
      text = buffer;
    }
  }
};

// A missing driver and a driver without a name both give "?", so the diagnostic has a string to
// print in either case.
const char *driver_name(const _KtDriver *d) { return d && d->name ? d->name : "?"; }

// Returning the address lets module_set and module_get share one mapping from key to field. Null
// tells them that the key is not one of the flags.
KtBoolean *module_flag(DrState *s, KtNat32 key) {
  switch (key) {
    case KI_CONTROL_DRIVER_BUFFERING: return &s->buffering;
    case KI_CONTROL_DRIVER_CLEAR: return &s->clear;
    case KI_CONTROL_DRIVER_SET_AT_ORIGIN: return &s->set_at_origin;
    case KI_CONTROL_DRIVER_DEFER_DECODE: return &s->defer_decode;
    case KI_CONTROL_DRIVER_KEEP_ENCODED: return &s->keep_encoded;
    case KI_CONTROL_DRIVER_TRACK_REGION: return &s->track_region;
    case KI_CONTROL_DRIVER_TEXT_PUSH: return &s->text_push;
    default: return nullptr;
  }
}

// The title and the mode are tested first because they are not flags. A key that matches no branch
// changes nothing and still returns 0.
KtStatus module_set(DrState *s, KtNat32 key, const _data *value) {
  if (key == KI_CONTROL_DRIVER_TITLE) {
    s->title = value->value.string;
  } else if (key == KI_CONTROL_DRIVER_MODE) {
    s->mode = value->value.bits;
  } else if (KtBoolean *flag = module_flag(s, key)) {
    *flag = value->value.boolean ? 1 : 0;
  }
  return 0;
}

// The counterpart of module_set, with the same order of tests. A key without a branch returns 0
// and leaves the value untouched.
KtStatus module_get(DrState *s, KtNat32 key, _data *value) {
  if (key == KI_CONTROL_DRIVER_TITLE) return ki::answer(value, ki::data_string(s->title));
  if (key == KI_CONTROL_DRIVER_MODE) return ki::answer(value, ki::data_bits(s->mode));
  if (KtBoolean *flag = module_flag(s, key)) return ki::answer(value, ki::data_bool(*flag));
  return 0;
}

// The driver whose control function serves a key (the current driver's copy, or
// always the image driver for KI_CONTROL_DRIVER_IMAGE).
const _KtDriver *control_driver(DrState *s, const Key *k) {
  // The image driver may be null here; the caller tests for that and turns it into a diagnostic.
  // An unknown key falls through to the current driver's copy, so its diagnostic names the current
  // driver.
  if (k && k->handling == Handling::kImageDriver) return s->image_driver;
  return &s->copy;
}

// Sets just the fields whose starting value is not zero; the rest keep the zeros from state_make.
// Thread states receive these values through the copy of the master. The read hook must be
// non-null from the start, because the call-back function refuses to store a null one later.
void set_default_state(DrState *s) {
  s->clear = 1;
  s->text_push = 1;
  s->read_hook = ks_id_image_read;
}

/* ---- lifecycle ------------------------------------------------------------------------------------ */

KtStatus terminate(void);

// A call while the module is up returns 0 at once. Otherwise the state, its locks and its stack
// come first, then the context registration, then the drivers, which need all of these.
KtStatus initialise(void) {
  if (g_up.load(std::memory_order_acquire)) return 0;
  DrState *s = state_make();
  if (!s) return KI_STATUS_FATAL_MEMORY;
  s->master = 1;
  set_default_state(s);
  s->text_lock = KiThreadLockCreate();
  s->update_lock = KiThreadLockRecursiveCreate();
  // The conditional covers the whole chain of tests, so the stack is made only when both locks
  // exist, and a failure of any of the three gives the fatal memory status.
  KtStatus r = s->text_lock && s->update_lock && stack_make(s) ? 0 : KI_STATUS_FATAL_MEMORY;
  if (!r) r = KiContextRegister(kModule, s, context_copy, context_delete, nullptr);
  if (r != 0) {
    // g_master is still null here, so terminate would return without doing anything; the parts are
    // taken down by hand instead. Either lock may be missing, hence the tests.
    if (s->text_lock) KiThreadLockDestroy(s->text_lock);
    if (s->update_lock) KiThreadLockRecursiveDestroy(s->update_lock);
    KiDeallocate(s->stack);
    KiDeallocate(s);
    return r;
  }
  // From these two stores on, ks_id_state can answer and terminate can do the clean-up, so the
  // driver start-up below runs with the state in reach and its failures end in terminate.
  g_master = s;
  g_up.store(true, std::memory_order_release);
  ks_id_interrupt_reset();
  KsImageEnable32BPP(0);

  // The current-driver copy starts cleared and is the current driver until the
  // null driver takes over; it stays at the bottom of the stack.
  std::memset(&s->copy, 0, sizeof s->copy);
  s->current = &s->copy;
  // The null driver is started only if the push succeeded. After that, KI_FAILED decides: a
  // non-zero status that it does not count as a failure lets the next driver start, and is kept by
  // the OR and returned at the end.
  KtStatus st = ks_id_push_driver(&s->copy, s) ? 0 : kNoPush;
  if (!st) st |= ks_id_init_kidrvnul();
  if (!KI_FAILED(st)) st |= ks_id_init_kidrvimg();
  if (!KI_FAILED(st)) st |= ks_id_init_kidrvmul();
  if (!KI_FAILED(st)) st |= ks_id_init_image_codec();
  // A missing null driver counts as a failure even when the status is 0, in which case kFail is
  // returned. The status is a local variable because terminate frees the state.
  if (KI_FAILED(st) || !s->null_driver) {
    terminate();
    return st ? st : kFail;
  }
  return st;
}

// Also ends a start-up that stopped half way, which is why the drivers are tested before they are
// ended. They go in the reverse of their starting order, the null driver last. Statuses are
// gathered with OR, so one failure does not keep the later steps from running.
KtStatus terminate(void) {
  DrState *s = g_master;
  if (!s) return 0;
  s->terminating = 1;
  KtStatus st = ks_id_term_image_codec();
  if (s->mult_driver) st |= ks_id_term_kidrvmul();
  if (s->image_driver) st |= ks_id_term_kidrvimg();
  if (s->null_driver) st |= ks_id_term_kidrvnul();
  if (s->depth > 0) ks_id_pop_driver(s);
  ks_id_ext_release(s);
  st |= ks_id_images_destroy(s);
  while (s->drivers) {
    // The list head is read afresh on each turn, so the loop depends on a successful destroy
    // taking that driver off the list.
    KtStatus d = KiDriverDestroy(s->drivers);
    if (d != 0) {  // never loop on a driver that cannot be taken out
      st |= d;
      break;
    }
  }
  state_free_parts(s);
  s->names_capacity = 0;
  st |= KiThreadLockDestroy(s->text_lock);
  st |= KiThreadLockRecursiveDestroy(s->update_lock);
  // The flag drops before the context is unregistered and the state freed, so ks_id_state returns
  // null from here on instead of looking up a state that is going away. Until this point the
  // ending drivers can still reach it.
  g_up.store(false, std::memory_order_release);
  KiContextUnregister(kModule);
  g_master = nullptr;
  KiDeallocate(s);
  ks_id_stubs_reset();
  return st;
}

KtStatus update(void) { return ks_id_register_vm_stubs(); }

// Process 1 is the only one with a name; other numbers give null.
const char *process_name(KtNat32 process) { return process == 1 ? "Read Image" : nullptr; }

/* ---- public functions by id ---------------------------------------------------------------------- */

// 0x1A003B-0x1A0066: the dispatch functions, in the order of the driver slots.
const KtFunc kDispatch[] = {
    ki::as_func(KiDriverDisplayBegin),     ki::as_func(KiDriverDisplayEnd),
    ki::as_func(KiDriverImageBegin),       ki::as_func(KiDriverImageEnd),
    ki::as_func(KiDriverClear),            ki::as_func(KiDriverColourIndex),
    ki::as_func(KiDriverColourRGBNat8),    ki::as_func(KiDriverColourRGBFloat),
    ki::as_func(KiDriverScanIndex),        ki::as_func(KiDriverScanRGBNat8),
    ki::as_func(KiDriverScanRGBFloat),     ki::as_func(KiDriverPoint2),
    ki::as_func(KiDriverPoint3),           ki::as_func(KiDriverPoint4),
    ki::as_func(KiDriverGetColourCell),    ki::as_func(KiDriverTextInput),
    ki::as_func(KiDriverTextOutput),       ki::as_func(KiDriverInputData),
    ki::as_func(KiDriverInputTest),        ki::as_func(KiDriverCheckInterrupt),
    ki::as_func(KiDriverGeometry),         ki::as_func(KiDriverLine2),
    ki::as_func(KiDriverLine3),            ki::as_func(KiDriverLine4),
    ki::as_func(KiDriverEdgeFlag),         ki::as_func(KiDriverImageType),
    ki::as_func(KiDriverPolygon3),         ki::as_func(KiDriverImagePrimitive),
    ki::as_func(KiDriverRefresh),          ki::as_func(KiDriverReset),
    ki::as_func(KiDriverRtInitialise),     ki::as_func(KiDriverRtTerminate),
    ki::as_func(KiDriverSetColourCells),   ki::as_func(KiDriverPrimGeometry),
    ki::as_func(KiDriverEdgeGeometry),     ki::as_func(KiDriverUpdate),
    ki::as_func(KiDriverScanRGBAFloat),    ki::as_func(KiDriverLineThickness),
    ki::as_func(KiDriverLinePattern),      ki::as_func(KiDriverImageBeginExt),
    ki::as_func(KiDriverImageEndExt),      ki::as_func(KiDriverImageExt),
    ki::as_func(KiDriverChannelSupported), ki::as_func(KiDriverScanRGBANat8),
};
// Checks the count, 44 entries, but not their order. An entry's position is its id less 0x3B, so a
// new function must stand at exactly that place.
static_assert(sizeof kDispatch / sizeof kDispatch[0] == 0x66 - 0x3B + 1, "one function per id");

// 0x1A0433-0x1A0435 and 0x1A043F-0x1A046C (0x1A0448 has none).
const KtFunc kImages[] = {
    ki::as_func(KiImageDup), ki::as_func(KiImageToDisplayFmt), ki::as_func(KiDriverCopyImage),
};
// The position is the id less 0x43F. The null entry holds the place of 0x448, position 9; without
// it, the functions after it would answer to the id one below their own.
const KtFunc kManagement[] = {
    ki::as_func(KiDriverGetCallBack),       ki::as_func(KiDriverSetCallBack),
    ki::as_func(KiImageDeallocateData),     ki::as_func(KiImageAllocateData),
    ki::as_func(KiImageDestroy),            ki::as_func(KiKirtImageCreate),
    ki::as_func(KiDisplayImageCreate),      ki::as_func(KiImageCreate),
    ki::as_func(KiImageReadFromFile),       nullptr,
    ki::as_func(KiDriverEnable),            ki::as_func(KiDriverGet),
    ki::as_func(KiDriverSet),               ki::as_func(KiDriverFindFromName),
    ki::as_func(KiDriverGetList),           ki::as_func(KiDriverDestroy),
    ki::as_func(KiDriverCreate),            ki::as_func(KiImageRead),
    ki::as_func(KiDriverIndexFromRGBNat8),  ki::as_func(KiDriverLineClip),
    ki::as_func(KiDriverInitLineClip),      ki::as_func(KiDriverUpdateImageUtils),
    ki::as_func(KiDriverTerminateImageUtils), ki::as_func(KiDriverPackedLinePattern),
    ki::as_func(KiDriverBitBlt),            ki::as_func(KiDriverNextPointingDevice),
    ki::as_func(KiDriverGetPointingDevice), ki::as_func(KiDriverSetImageSize),
    ki::as_func(KiDriverInitialiseImageUtils), ki::as_func(KiDriverBGColourRGBFloat),
    ki::as_func(KiDriverBGColourIndex),     ki::as_func(KiDriverBGColourRGBNat8),
    ki::as_func(KiImageCompare),            ki::as_func(KiImageSetArchiveFmtDepth),
    ki::as_func(KiImageSetDepth),           ki::as_func(KiImageSetAttribute),
    ki::as_func(KiImageGetAttribute),       ki::as_func(KiHDRIImageCreate),
    ki::as_func(KiImageResample),           ki::as_func(KiImageSetPixelExt),
    ki::as_func(KiImageGetPixelExt),        ki::as_func(KiImageCodecGetCallBack),
    ki::as_func(KiImageCodecSetCallBack),   ki::as_func(KiImageDataBegin),
    ki::as_func(KiImageDataEnd),            ki::as_func(KiImageDataDecode),
};
static_assert(sizeof kManagement / sizeof kManagement[0] == 0x46C - 0x43F + 1, "one entry per id");

// Takes the index part of an id. Each range is tested before its base is subtracted: 0x45 gives
// position 10 of kDispatch, KiDriverScanRGBFloat. Ids between the ranges and the empty entry 0x448
// give null, which the call-back function reports as kBad.
KtFunc public_function(KtNat32 index) {
  if (index >= 0x3B && index <= 0x66) return kDispatch[index - 0x3B];
  if (index == 0x41A) return ki::as_func(KiDriverResizeNotify);
  if (index >= 0x433 && index <= 0x435) return kImages[index - 0x433];
  if (index >= 0x43F && index <= 0x46C) return kManagement[index - 0x43F];
  return nullptr;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = KI_VERSION_SYSTEM,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = ks_id_control_set,
    .control_get = ks_id_control_get,
    .callback = ks_id_entry_call_back,
    .process_name = process_name,
    .build_time = kBuildTime,
};

}  // namespace

// Null before initialise has published the state and after terminate has withdrawn it, so callers
// test the result. In between it gives the state that belongs to the calling thread.
DrState *ks_id_state(void) {
  if (!g_up.load(std::memory_order_acquire)) return nullptr;
  return static_cast<DrState *>(KiContext(kModule));
}

// Makes the buffer hold at least size bytes, growing to exactly that size with no margin. A null
// buffer is allocated even if the capacity claims enough. On failure false is returned and both
// the caller's pointer and capacity stay unchanged.
bool ks_id_reserve(void **buffer, size_t *capacity, size_t size) {
  if (size <= *capacity && *buffer) return true;
  // The allocator takes a 32-bit size. Without this test a request of 0x100000010 bytes would be
  // cut to 16 and still be recorded as the full capacity.
  if (size > 0xFFFFFFFFu) return false;
  // Held in a separate variable, so a null result does not overwrite the caller's pointer to the
  // old block.
  void *grown = KiReallocate(*buffer, static_cast<KtNat32>(size));
  if (!grown) return false;
  *buffer = grown;
  *capacity = size;
  return true;
}

// The same local is handed to the lock and to the unlock, so it has to live across the update. The
// lock is recursive, which lets a thread that already holds it come through here again.
void ks_id_system_update(DrState *s) {
  KtStatus held = 0;
  if (s->update_lock) KiThreadLockRecursive(s->update_lock, &held);
  KiSystemUpdate();
  if (s->update_lock) KiThreadUnlockRecursive(s->update_lock, &held);
}

/* ---- controls ------------------------------------------------------------------------------------- */

KtStatus ks_id_control_set(KtNat32 key, _data *value) {
  // Returns 0 in every case: a driver's failure is reported as a diagnostic and not through the
  // status. Without a state or a value, nothing happens at all.
  DrState *s = ks_id_state();
  if (!s || !value) return 0;
  const Key *k = find_key(key);
  // Module keys are settled before a driver is chosen, so a driver's control function does not see
  // them.
  if (k && k->handling == Handling::kModule) return module_set(s, key, value);
  const _KtDriver *d = control_driver(s, k);
  // An unknown key, a missing driver and a driver without a control function all count as kFail
  // and share one diagnostic.
  KtStatus r = k && d && d->control_set ? d->control_set(key, value) : kFail;
  // The temporary KeyText lives until the end of this full statement, so the text it may hold in
  // its own buffer is still there while the diagnostic runs.
  if (r != 0) ki::diagnostic(KI_STATUS_WARNING, 585, kModule, KeyText(key, k).text, driver_name(d));
  return 0;
}

// Follows the same path as ks_id_control_set and likewise returns 0 throughout, so the caller
// cannot tell a fallback from a real answer by the status.
KtStatus ks_id_control_get(KtNat32 key, _data *value) {
  DrState *s = ks_id_state();
  if (!s || !value) return 0;
  const Key *k = find_key(key);
  if (k && k->handling == Handling::kModule) return module_get(s, key, value);
  const _KtDriver *d = control_driver(s, k);
  KtStatus r = k && d && d->control_get ? d->control_get(key, value) : kFail;
  if (r != 0) {
    ki::diagnostic(KI_STATUS_WARNING, 591, kModule, KeyText(key, k).text, driver_name(d));
    // The fallback gives the caller a defined value of the expected type: a failed get of
    // KI_CONTROL_DRIVER_XOFFSET yields a KI_TYPE_NAT32 of 0. An unknown key has no type to report,
    // and for the image driver's key the value stays as the call left it.
    if (k && k->handling == Handling::kDriver) {
      value->type = k->type;
      value->value = k->fallback;
    }
  }
  return 0;
}

/* ---- the module call-back function --------------------------------------------------------------- */

KtStatus ks_id_entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // The word is the output of a get and the input of a set, so neither can work without it.
  if (!word) return kBad;
  DrState *s = ks_id_state();
  // Every operation other than KI_CALLBACK_GET is treated as a set.
  const bool set = operation != KI_CALLBACK_GET;
  if (KI_ID_MODULE(id) != kModule) {
    // A refused get clears the word, so the caller does not go on with an old pointer.
    if (!set) *word = nullptr;
    return kBad;
  }
  // Handled apart from the other settable ids because the hook is a field of the state, not a slot
  // of the driver.
  if (id == KI_CALLBACK_DRIVER_IMAGE_READ) {
    if (!s) return kBad;
    if (!set) {
      *word = ki::as_func(s->read_hook);
      return 0;
    }
    if (!*word) return kBad;  // KiImageRead always has a reader to call
    s->read_hook = dr_fn<KtDriverImageReadFunc>(*word);
    return 0;
  }
  // These ids read and write the slots of the calling thread's current-driver copy, so a replaced
  // function takes effect there and is not written to any other driver record by this call.
  if (ks_id_settable(id)) {
    if (!s) {
      if (!set) *word = nullptr;
      return kBad;
    }
    if (!set) {
      *word = ks_id_slot_get(&s->copy, id);
      return 0;
    }
    // A null function is refused and the slot keeps the one it has.
    if (!*word) return kBad;
    ks_id_slot_put(&s->copy, id, *word);
    // Comes after the slot is stored, so that the update runs with the new function in place.
    ks_id_system_update(s);
    return 0;
  }
  // The remaining ids name the module's public functions, which can be fetched but not replaced.
  if (set) return kBad;
  *word = public_function(KI_ID_INDEX(id));
  return *word ? 0 : kBad;
}

KI_API KtStatus KiEntryDriver(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
