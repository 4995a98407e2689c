// Module 59, "kigeoout": its record, controls, call-backs and the process that
// writes the scene script; the line writer and the object names.

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <new>

#include "ge_internal.h"
#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kidriver.h"
#include "kimemman.h"

namespace kigeoout {
namespace {

constexpr const char *kName = "kigeoout";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x4567823Bu;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtNat32 kFirstLine = 1024;
constexpr KtNat32 kTableBuckets = 500;
// Selection values keep just these three low bits, so 0xFF is stored and read back as 7.
constexpr KtNat32 kSelectionMask = 0x7u;
// The driver module's public text output.
constexpr KtNat32 kDriverTextOutput = 0x1A004Bu;

// Null until ge_entry_initialise has succeeded and again after ge_entry_terminate; the module's
// entries test it before use.
GeRecord *g_record = nullptr;

// Caches the outside pointers a run needs, at the start and again on each update. A status word
// that cannot be read is left null, and interrupted() then relies on the driver's call-back alone.
void refresh(GeRecord *r) {
  r->interrupt = ki::callback<InterruptCheck>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  r->text_output = ki::callback<TextOutput>(kDriverTextOutput);
  _data word = ki::data_none();
  r->status_word = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtStatus *>(word.value.ptr) : nullptr;
  r->surface_query = ki::callback<KtImplicitSurfaceQuery>(KI_CB_GEOOUT_SURFACE_QUERY);
}

void destroy_tables(GeRecord *r) {
  for (KtHashTable *t : {&r->prims_written, &r->lists_written, &r->unsupported, &r->materials_written,
                         &r->shaders_written, &r->bound}) {
    KiHashTableDestroy(*t);
    *t = nullptr;
  }
}

// All six tables or none: a failure part-way drops those already made. Leftovers of an earlier run
// go first, as overwriting their pointers would lose them.
KtStatus create_tables(GeRecord *r) {
  destroy_tables(r);
  for (KtHashTable *t : {&r->prims_written, &r->lists_written, &r->unsupported, &r->materials_written,
                         &r->shaders_written, &r->bound}) {
    *t = KiHashTableCreate(kTableBuckets);
    if (!*t) {
      destroy_tables(r);
      return kNoMemory;
    }
  }
  return 0;
}

// The start answers exhausted memory as the plain condition, without a severity.
KtStatus ge_entry_initialise(void) {
  if (g_record) return kBad;
  void *block = KiAllocate(sizeof(GeRecord));
  if (!block) return KI_COND_NO_MEMORY;
  auto *r = new (block) GeRecord;
  if (KI_FAILED(text_reserve(r->line, kFirstLine)) || KI_FAILED(text_reserve(r->pending, kFirstLine))) {
    text_free(r->line);
    text_free(r->pending);
    KiDeallocate(r);
    return KI_COND_NO_MEMORY;
  }
  const KtNat32 codes[] = {KI_PRIM_PROPERTY_POLYS,  KI_PRIM_PROPERTY_VERTS,  KI_PRIM_PROPERTY_BOUNDS,
                           KI_POLY_PROPERTY_VREFS,  KI_POLY_PROPERTY_NEXT,   KI_POLY_PROPERTY_PLANE,
                           KI_VERT_PROPERTY_NEXT,   KI_VERT_PROPERTY_WORLD,  KI_VERT_PROPERTY_NORMAL,
                           KI_VERT_PROPERTY_SCREEN};
  r->output_contents = KiContentsMatch(KtNat32(sizeof codes / sizeof codes[0]), codes);
  refresh(r);
  // Published last, so a start that fails earlier leaves the module down and can be tried again.
  g_record = r;
  return 0;
}

KtStatus ge_entry_update(void) {
  if (g_record) refresh(g_record);
  return 0;
}

KtStatus ge_entry_terminate(void) {
  GeRecord *r = g_record;
  if (!r) return 0;
  // release_expansion finds the record through g_record, so it must run before that pointer is
  // cleared.
  release_expansion();
  destroy_tables(r);
  text_free(r->line);
  text_free(r->pending);
  r->~GeRecord();
  g_record = nullptr;
  return KiDeallocate(r);
}

KtStatus ge_entry_control_set(KtNat32 id, _data *value) {
  GeRecord *r = g_record;
  if (!r || !value) return kBad;
  switch (id) {
    // The stream stays the caller's: a run flushes it, but ge_entry_terminate does not close it. A
    // null pointer sends the text to the driver's output through put().
    case KI_CTL_GEOOUT_FILE: r->file = static_cast<std::FILE *>(value->value.ptr); return 0;
    case KI_CTL_GEOOUT_EXPAND: r->expand = value->value.boolean; return 0;
    case KI_CTL_GEOOUT_SELECTION: r->selection = value->value.bits & kSelectionMask; return 0;
    default: return KI_STATUS_FAIL;
  }
}

KtStatus ge_entry_control_get(KtNat32 id, _data *value) {
  GeRecord *r = g_record;
  if (!r || !value) return kBad;
  switch (id) {
    case KI_CTL_GEOOUT_FILE: *value = ki::data_ptr(r->file); return 0;
    case KI_CTL_GEOOUT_EXPAND: *value = ki::data_bool(r->expand); return 0;
    case KI_CTL_GEOOUT_SELECTION: *value = ki::data_bits(r->selection); return 0;
    default: return KI_STATUS_FAIL;
  }
}

KtStatus ge_entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return kBad;
  switch (id) {
    case KI_CB_GEOOUT_POLYGON: *word = reinterpret_cast<KtFunc>(KiPolygonOutput); return 0;
    case KI_CB_GEOOUT_PRIMITIVE: *word = reinterpret_cast<KtFunc>(KiPrimitiveOutput); return 0;
    default: *word = nullptr; return kBad;
  }
}

// The geometry section: the current input list (expanded when asked), its
// primitives, and the line that makes it the current list again.
KtStatus write_geometry(GeRecord *r) {
  _pref *list = KiPrimitiveListGet();
  if (!list) return 0;
  _pref *first = list->next;
  KtStatus s = 0;
  if (r->expand) {
    _pref *expanded = nullptr;
    s = expand_list(first, &expanded);
    // Expansion comes before the first line of text, so stopping here leaves no half-written
    // geometry section.
    if (KI_FAILED(s) || s == KI_STATUS_INTERRUPTED) {
      release_expansion();
      return s;
    }
    first = expanded ? expanded->next : nullptr;
  }
  s |= put("adv = KiDataCreate\n");
  s |= put("\n\n#\n# Create Geometry\n#\n\n\n");
  if (first) {
    s |= write_list(first);
    // write_list names a list by its first node, so the same node has to be named here.
    s |= emit("\nKiPrimitiveListSet %s \n", name_of(first).text);
  }
  release_expansion();
  return s;
}

// The tables live for one run, spanning the geometry and the selected sections, and are dropped on
// the failing paths too. An id other than KI_EXEC_GEOOUT_WRITE runs no section and comes back with
// the error severity added.
KtStatus ge_entry_execute(KtNat32 id) {
  GeRecord *r = g_record;
  if (!r) return KI_STATUS_FAIL;
  status_word_clear();
  KtStatus s = create_tables(r);
  if (!KI_FAILED(s)) s |= find_default_material();
  if (id == KI_EXEC_GEOOUT_WRITE && !KI_FAILED(s)) {
    s |= write_geometry(r);
    if (r->selection & KI_GEOOUT_SELECT_MATERIALS) s |= write_materials(KiPrimitiveListGet());
    if (r->selection & KI_GEOOUT_SELECT_LIGHTS) s |= write_lights();
    if (r->selection & KI_GEOOUT_SELECT_SCENE) s |= write_scene();
  }
  destroy_tables(r);
  // Buffered writes can fail as late as the flush, and ferror catches an earlier failure that the
  // flush no longer reports.
  if (r->file && (std::fflush(r->file) != 0 || std::ferror(r->file))) s |= KI_STATUS_FAIL;
  return id == KI_EXEC_GEOOUT_WRITE ? s : (KI_STATUS_ERROR | s);
}

constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_GEOMETRY_OUTPUT,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = ge_entry_initialise,
    .terminate = ge_entry_terminate,
    .update = ge_entry_update,
    .control_set = ge_entry_control_set,
    .control_get = ge_entry_control_get,
    .execute = ge_entry_execute,
    .callback = ge_entry_call_back,
    .build_time = kBuildTime,
};

}  // namespace

GeRecord *record() { return g_record; }

/* ---- text --------------------------------------------------------------------------------- */

KtStatus text_reserve(Text &t, KtNat32 size) {
  // The size counts the terminator. Capacity doubles until it fits: 1024 asked for 5000 goes
  // through 2048 and 4096 to 8192.
  if (size <= t.capacity) return 0;
  KtNat32 capacity = t.capacity ? t.capacity : kFirstLine;
  while (capacity < size) {
    // Doubling 0x80000000 would wrap to 0 in 32 bits and the loop would not end.
    if (capacity > 0x7FFFFFFFu) return kNoMemory;
    capacity *= 2;
  }
  auto *chars = static_cast<char *>(KiAllocate(capacity));
  if (!chars) return kNoMemory;
  if (t.chars) {
    // The old text is copied with its terminator before its block is given back; an allocation
    // failure above leaves it as it was.
    std::memcpy(chars, t.chars, t.length + 1);
    KiDeallocate(t.chars);
  } else {
    chars[0] = '\0';
  }
  t.chars = chars;
  t.capacity = capacity;
  return 0;
}

void text_free(Text &t) {
  if (t.chars) KiDeallocate(t.chars);
  t = Text{};
}

void text_clear(Text &t) {
  t.length = 0;
  if (t.chars) t.chars[0] = '\0';
}

namespace {
KtStatus text_vappend(Text &t, const char *format, va_list args) {
  // The first vsnprintf uses up args, so a second pass after growing needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(t.chars ? t.chars + t.length : nullptr, t.chars ? t.capacity - t.length : 0, format,
                               args);
  KtStatus s = 0;
  if (n < 0) {
    s = kBad;
  } else if (t.length + KtNat32(n) + 1 > t.capacity) {
    // With length 1000, capacity 1024 and 24 new characters, 1025 bytes are needed once the
    // terminator is counted, so the text grows to 2048 and is formatted again.
    s = text_reserve(t, t.length + KtNat32(n) + 1);
    if (!KI_FAILED(s)) std::vsnprintf(t.chars + t.length, t.capacity - t.length, format, again);
  }
  va_end(again);
  if (KI_FAILED(s)) {
    // A failed append may have left part of its output behind; cutting at the old length restores
    // the text.
    if (t.chars) t.chars[t.length] = '\0';
    return s;
  }
  t.length += KtNat32(n);
  return 0;
}
}  // namespace

KtStatus text_append(Text &t, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const KtStatus s = text_vappend(t, format, args);
  va_end(args);
  return s;
}

KtStatus put(const char *text) {
  GeRecord *r = g_record;
  if (!r) return KI_STATUS_FAIL;
  if (r->file) return std::fputs(text, r->file) < 0 ? KI_STATUS_FAIL : 0;
  return r->text_output ? r->text_output(nullptr, text) : KI_STATUS_FAIL;
}

KtStatus emit(const char *format, ...) {
  GeRecord *r = g_record;
  if (!r) return KI_STATUS_FAIL;
  // The shared line is emptied before formatting, so an argument must not point into it.
  text_clear(r->line);
  va_list args;
  va_start(args, format);
  const KtStatus s = text_vappend(r->line, format, args);
  va_end(args);
  if (KI_FAILED(s)) return s;
  return put(r->line.chars);
}

// With 64-bit addresses the longest name is 0x, 16 digits and P, 19 characters, plus a space and
// the terminator: 21 of the 24 bytes. The trailing space is what separates the names in
// write_list.
Name name_of(const void *object) {
  char forward[sizeof(Name::text)];
  const int n = std::snprintf(forward, sizeof forward, "0x%" PRIxPTR "P", reinterpret_cast<std::uintptr_t>(object));
  Name name{};
  for (int i = 0; i < n; ++i) name.text[i] = forward[n - 1 - i];
  name.text[n] = ' ';
  name.text[n + 1] = '\0';
  return name;
}

KtStatus interrupted() {
  GeRecord *r = g_record;
  if (!r) return 0;
  // Once set, the bit answers without asking the driver again until status_word_clear(), so one
  // interrupt also stops the enclosing lists as the nested ones return.
  if (r->status_word && (__atomic_load_n(r->status_word, __ATOMIC_ACQUIRE) & KI_STATUS_INTERRUPTED))
    return KI_STATUS_INTERRUPTED;
  if (!r->interrupt) return 0;
  // A driver that cannot tell answers a failure: no interrupt.
  const KtStatus answer = r->interrupt();
  if (answer == 0 || KI_FAILED(answer)) return 0;
  if (r->status_word) __atomic_fetch_or(r->status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  return KI_STATUS_INTERRUPTED;
}

// Clears the whole word, not just the interrupt bit. It comes at the start of a run and of the
// public outputs, or an old interrupt would stop them at once.
void status_word_clear() {
  GeRecord *r = g_record;
  if (r && r->status_word) __atomic_store_n(r->status_word, 0u, __ATOMIC_RELEASE);
}

}  // namespace kigeoout

KI_API KtStatus KiEntryGeometryOutput(KtNat32 query, _data *answer) {
  return ki::answer_entry(kigeoout::kInfo, query, answer);
}
