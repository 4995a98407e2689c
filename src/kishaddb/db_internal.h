/*
 * db_internal.h - what the parts of the shader database share: the module
 * context, the class table and its lock, the diagnostics, and the internal
 * operations on prototypes, versions, classes and entries. Not part of the call
 * interface.
 */
#ifndef KI_DB_INTERNAL_H
#define KI_DB_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ki_history_stamp.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"

namespace db {

constexpr KtNat32 kModule = KI_MODULE_SHADER_DATABASE;
constexpr KtStatus kBad = KI_COND_BAD_ARG;               // 0x12
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;          // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;      // 0x20000006
constexpr KtStatus kRefused = KI_STATUS_WARNING | KI_STATUS_FAIL;                 // 0x20000002
constexpr KtStatus kReadOnly = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;          // 0x20000102
constexpr KtStatus kAccessRefused = KI_STATUS_ERROR | KI_COND_VM;                  // 0x40000022
constexpr KtStatus kNotAvailable = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;

// Diagnostics of module 155.
enum : KtNat32 {
  kDiagInterrupt = 105,
  kDiagCreateClass = 226,
  kDiagEntryNoProto = 227,
  kDiagEntryCode = 228,
  kDiagGlobalNoProto = 229,
  kDiagClassList = 230,
  kDiagGlobalName = 453,
  kDiagFindUnknownClass = 1233,
  kDiagFindEmptyClass = 1234,
  kDiagFindNoName = 1235,
  kDiagFindNullName = 1236,
  kDiagArgBadProto = 1237,
  kDiagArgNullName = 1238,
  kDiagArgMissing = 1239,
  kDiagEnquireBadProto = 1246,
  kDiagEnquireNullOut = 1247,
  kDiagEnquireBadKey = 1248,
  kDiagEnquireVersion = 1249,
  kDiagEnquireHistory = 1250,
  kDiagCommit = 1251,
  kDiagSetEntryBadProto = 1326,
  kDiagSetEntryNullValue = 1327,
  kDiagExternalCode = 1328,
  kDiagGetEntryBadProto = 1329,
  kDiagGetEntryNullOut = 1330,
  kDiagGetArgBadProto = 1331,
  kDiagGetArgNullOut = 1332,
  kDiagSetArgBadProto = 1333,
  kDiagSetArgNullValue = 1334,
};

// The ids of the neighbours' functions a context keeps, in the order they are fetched.
constexpr KtNat32 kCachedIds[] = {
    0x1A001A,                                                           // driver interrupt check
    0x440001, 0x440002,                                                 // post-process module
    0x96041E, 0x960420, 0x960421, 0x960422, 0x960423, 0x960451, 0x960424, 0x960425, 0x960426,
    0x960428, 0x960429, 0x96042B, 0x96042C, 0x96042E, 0x960431, 0x960433, 0x960432, 0x960435,
    0x960436, 0x960438, 0x960439, 0x96043A, 0x96043C, 0x96043D, 0x96043E, 0x96043F, 0x960452,
};
constexpr KtNat32 kCachedCount = sizeof kCachedIds / sizeof kCachedIds[0];
static_assert(kCachedCount == 30, "thirty cached call-backs");
constexpr KtNat32 kCachedInterrupt = 0;
constexpr KtNat32 kCachedDestroyUnknown = 3;

// The bytecode machine's release of a container block: the bytecode entries of a
// prototype hold the container, which the record owns through its initialise entry.
constexpr KtNat32 kCbByteCodeDestroy = 0x9A0002;

// Free-list ids.
constexpr KtNat32 kPrototypeListId = 0x9B0002;
constexpr KtNat32 kVersionListId = 0x50003;

}  // namespace db

// The default auto-setup record: no buffer, scale 1, render the view, drop the buffer.
constexpr KtShaderAutoSetup kDbAutoSetupDefault = {nullptr, 1.0, 1, 0, nullptr, nullptr};

/* The module context: one per thread. The main copy is made at initialisation (the
 * render thread shares it); worker threads get copies that share the free lists and
 * the change counter with it. The class table is the module's, not a context's. */
struct KtShaderDatabaseContext {
  KtStatus *status_word;            // kernel control 0x10007, refreshed at update
  KtFreeList duplicates;            // shader duplicates (made by the instance layer)
  KtFreeList prototypes;            // prototype records
  KtFreeList versions;              // version records
  void *scratch;                    // owned by the main context
  KtBitfield warning_level;         // control 0x9B0001 (read and written atomically)
  KtShaderAutoSetup *auto_setup;    // the auto-setup record in force
  KtShaderAutoSetup auto_setup_default;
  KtNat32 shader_time;              // read and written atomically
  KtNat32 *change_counter;          // shared by every copy
  KtThreadLockReadWrite change_lock; // guards the counter; shared
  KtShaderProto *under_definition;  // made by create, registered by commit
  KtShaderProto *last_committed;    // what KsShaderGetCurrentProto gives after a commit
  KtBoolean auto_setup_control;     // control 0x9B0006
  KtNat32 ui_version;               // control 0x9B0002
  KtNat32 ui_setup;                 // control 0x9B0003
  void *dictionary;                 // the data dictionary (made on first use)
  KtFunc cached[db::kCachedCount];
  char *capitalised;                // the capitalised-name buffer of this context
  KtNat32 capitalised_size;
  bool master;
  KtFreeList instances;             // shader instance records (shared; the same list as duplicates)
  const char **compare_names;       // this context's compare name list (grown on demand)
  KtNat32 compare_capacity;
  KtBoolean vm_stubs_registered;    // the bytecode stubs went in whole
};

/* ---- module state (db_entry.cpp) --------------------------------------------------- */
// The calling thread's context; null while the module is down.
KtShaderDatabaseContext *ks_db_context(void);
// Releases archive content an object kept without understanding it, through the
// archive module's KsKSADestroyUnknownData as cached in the context (nothing without
// the archive module).
KtStatus ks_db_release_unknown(KtShaderDatabaseContext *context, void *unknown);
// The lock of the class table, its prototype collections and name lists, and of the
// switches of registered prototypes. Recursive; held for short walks only.
std::recursive_mutex &ks_db_lock(void);
// Refreshes a context's status word and cached call-backs (update step 1).
KtStatus ks_db_refresh_context(KtShaderDatabaseContext *c);
// Returns 0x40 (and marks the system status word) when the driver reports an interrupt.
KtStatus ks_db_check_interrupt(void);
KtStatus ks_db_set_warning_level(KtBitfield level);
// The check function of the shader-capability constraint kind (5).
KtStatus db_shader_const_check(const KtParamConstraint *constraint, const _data *value, KtBoolean *ok);
// The function of a call-back id of the table (null, and 0x12, for ids it does not answer).
KtStatus ks_db_callback_lookup(KtNat32 id, KtFunc *function);
// The native stubs of the public calls, and with them the internal ones, once per
// context (update; db_vmstubs.cpp).
KtStatus ks_db_register_vm_stubs(void);
KtStatus ks_db_register_all_vm_stubs(void);

// Raises the kernel's assertion diagnostic for a source of this module.
inline KtStatus ks_db_assert(const char *source, int line) { return KiAssert(source, line); }

/* ---- records -------------------------------------------------------------------------- */
inline bool ks_db_is_proto(const void *p) {
  return p && (static_cast<const KtCollectable *>(p)->kind & KI_SHADER_TAG_MASK) == KI_SHADER_PROTO_TAG;
}
// The prototype of a shader instance (its first word).
inline KtShaderProto *ks_db_shader_proto(const void *shader) {
  return shader ? *static_cast<KtShaderProto *const *>(shader) : nullptr;
}
// The data word of a shader instance (its second word).
inline void *ks_db_shader_data(const void *shader) {
  return shader ? static_cast<void *const *>(shader)[1] : nullptr;
}
// A prototype's texture-space requirement: every reset of any of its instances
// writes it, and a render's threads reset shared instances (reading a material's
// reflectance) while others read it for the surfaces they set up.
inline std::atomic_ref<KtBoolean> ks_db_proto_texture_space(KtShaderProto *p) {
  return std::atomic_ref<KtBoolean>(p->requires_texture_space);
}

/* ---- classes (db_shcls.cpp) ------------------------------------------------------------------ */
KtStatus ks_db_classes_initialise(void);  // the fifteen classes of the shading module
KtStatus ks_db_classes_terminate(void);   // destroys every class and its prototypes
KtShaderClass *ks_db_shader_class_get_by_class_id(KtNat32 class_id);
KtNat32 ks_db_shader_class_get_classes_count(void);
KtShaderClass *ks_db_shader_class_get_by_index(KtNat32 index);
KtShaderClass *ks_db_shader_class_get_by_capability(KtNat32 capability);
KtStatus ks_db_insert_prototype(KtShaderClass *shader_class, KtShaderProto *prototype);
KtStatus ks_db_remove_prototype(KtShaderClass *shader_class, KtShaderProto *prototype);
KtShaderProto *ks_db_find_shader_prototype(KtNat32 class_id, const char *name);
KtStatus ks_db_shader_class_invalidate_proto_list(KtNat32 class_id);
KtStatus ks_db_proto_check_capabilities(const KtShaderProto *prototype, const KtNat32 *capabilities,
                                        KtNat32 count, KtBoolean *answer);
// True when the prototype is one of its class's registered prototypes.
bool ks_db_proto_is_registered(const KtShaderProto *prototype);
// After the names of registered prototypes changed: sorts the class's name index
// again and drops its name list.
KtStatus ks_db_class_names_changed(KtNat32 class_id);

/* ---- prototypes (db_proto.cpp) ---------------------------------------------------------------- */
KtStatus ks_db_shader_prototype_destroy(KtShaderProto *prototype, KtCollectionElementDestroyFunc destroy);
KtStatus ks_db_proto_find_arg(const KtShaderProto *prototype, const char *name, KtParamDef **definition,
                              KtNat32 *index);
KtStatus ks_db_proto_find_arg_by_id(const KtShaderProto *prototype, KtNat32 id, KtParamDef **definition);
KtParamDef *ks_db_proto_find_arg_by_idx(const KtShaderProto *prototype, KtNat32 index);
KtInt32 ks_db_proto_arg_get_idx(const KtShaderProto *prototype, const KtParamDef *definition);
// Global use: marks (set) or answers (query) the use of a named global or "raytrace";
// 1 for done / used, 0 otherwise. A null prototype is the one under definition.
KtInt32 ks_db_proto_use_global(bool set, KtShaderProto *prototype, const char *name);

/* ---- versions (db_pvers.cpp) ------------------------------------------------------------------- */
KtStatus ks_db_proto_switch_version(KtShaderProto *prototype, KtNat32 version);
KtStatus ks_db_proto_find_version_arg_list(const KtShaderProto *prototype, KtNat32 version,
                                           KtCollection **arguments);
KtStatus ks_db_proto_find_param_history(const KtShaderProto *prototype, const KtParamDef *definition,
                                        KtParamHistory **history);
KtStatus ks_db_set_shaders_ui_version(KtNat32 version);
KtNat32 ks_db_get_shaders_ui_version(void);
KtNat32 ks_db_get_shaders_ui_setup(void);
KtStatus ks_db_set_shaders_ui_setup(KtNat32 value);
// Destroys a versions history and its version records.
KtStatus ks_db_versions_destroy(KtHistory *versions);

/* ---- argument names of a version (db_pvers.cpp) ---------------------------------------------------
 * Every version record carries, once an argument of it has been asked for by name,
 * a table from the names of its arguments to their definitions and positions in the
 * prototype's parameters collection: what the version's name index and the position
 * search answer, found with one hash of the name. The table is made by the first
 * reader (the first one published wins), lives as long as the record, and answers
 * only for the argument and parameters collections it was made from. */
struct DbArgSlot {
  std::uint64_t head, tail; // the name's key words (db::NameKey)
  const char *name;         // the definition's (set once with it)
  KtParamDef *def;          // null: an empty slot
  KtNat32 length;           // of the name
  KtNat32 index;            // position in the parameters collection
};
// Callers name arguments mostly with the same texts (literals, kept strings): each
// table keeps, by the text's address, the slot that address found last, so a repeated
// lookup reaches its slot without hashing the name. A remembered slot is taken only
// when its name is the text's (compared as the search compares), so an address reused
// for another text costs a search, never a wrong answer.
constexpr KtNat32 kDbRecentSlots = 64;
struct DbArgTable {
  const KtShaderVersion *version;  // whose names it holds
  const KtCollection *arguments;   // what the table was made from
  const KtCollection *parameters;
  KtNat32 mask;                    // slots - 1 (a power of two at most half full)
  mutable std::atomic<KtNat32> recent[kDbRecentSlots];  // slot + 1 found from an address; 0: none
  DbArgSlot slots[1];
};
struct DbVersionRecord {
  KtShaderVersion version;         // first: the record is handed around as a KtShaderVersion
  std::atomic<DbArgTable *> names; // made on first use
};
inline DbVersionRecord *ks_db_version_record(const KtShaderVersion *v) {
  return reinterpret_cast<DbVersionRecord *>(const_cast<KtShaderVersion *>(v));
}
// A prototype record as the module allocates it: beside the prototype, the table of
// the version that was current when a name was last looked up in it, so that the
// common lookup reaches the table with one load from the prototype. Cleared before
// the prototype's versions go.
struct DbProtoRecord {
  KtShaderProto proto;  // first: the record is handed around as a KtShaderProto
  std::atomic<const DbArgTable *> current_names;
  // The kernel's history stamp (high word) and the prototype's version (low word)
  // when the latest of its versions was last seen to be that version; 0: not seen.
  std::atomic<std::uint64_t> latest_seen;
};
inline DbProtoRecord *ks_db_proto_record(const KtShaderProto *p) {
  return reinterpret_cast<DbProtoRecord *>(const_cast<KtShaderProto *>(p));
}
// The table of a version of a prototype, made now when there is none; null when it
// cannot be made or no longer fits the prototype's collections.
DbArgTable *ks_db_version_make_names(const KtShaderProto *prototype, const KtShaderVersion *version);

namespace db {

inline std::uint64_t load8(const char *t) {
  std::uint64_t w;
  std::memcpy(&w, t, 8);
  return w;
}
inline std::uint32_t load4(const char *t) {
  std::uint32_t w;
  std::memcpy(&w, t, 4);
  return w;
}

// What a name is found by: two key words and a hash of them. A name of up to 16
// bytes is all in its key words (with its length); of a longer one they hold the
// first and last 8 bytes, the bytes between being mixed into the hash and compared
// with the definition's name.
struct NameKey {
  std::uint64_t head, tail;
  KtNat32 hash;
};

inline NameKey name_key(const char *t, size_t n) {
  std::uint64_t head, tail, mixed;
  if (n >= 8) {
    head = mixed = load8(t);
    tail = load8(t + n - 8);
    for (size_t at = 8; at + 8 < n; at += 8) mixed = (mixed ^ load8(t + at)) * 0x9E3779B97F4A7C15ull + (mixed >> 31);
  } else if (n >= 4) {
    head = mixed = load4(t) | static_cast<std::uint64_t>(load4(t + n - 4)) << 32;
    tail = 0;
  } else {
    head = mixed = n ? static_cast<unsigned char>(t[0]) | static_cast<unsigned char>(t[n / 2]) << 8 |
                           static_cast<std::uint64_t>(static_cast<unsigned char>(t[n - 1])) << 16
                     : 0;
    tail = 0;
  }
  // One full product of the two words (the length mixed in): both of its halves
  // together depend on every byte of either, so every byte reaches the low bits
  // that pick a slot.
  const unsigned __int128 p =
      static_cast<unsigned __int128>(mixed ^ 0x9E3779B97F4A7C15ull) * ((tail ^ 0xD6E8FEB86659FD93ull) + n);
  return {head, tail, static_cast<KtNat32>(static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64))};
}

// Builds that check every read (the sanitizers) measure names with the C library's
// strlen: the in-line measure below reads the aligned blocks a name lies in, past its
// end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__SSE2__)
#define KI_DB_LIBRARY_STRLEN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KI_DB_LIBRARY_STRLEN 1
#endif
#endif

#if defined(__SSE2__)
// The length of a name that ends within the two aligned 16-byte blocks from its start
// (false for a longer one), measured in line: an aligned block never spans two pages,
// and the second is read only when the name runs into it, so no read touches a page
// the name does not lie on.
inline bool measure_short_name(const char *t, size_t *n) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(t);
  const unsigned skip = static_cast<unsigned>(at & 15u);
  const auto *block = reinterpret_cast<const __m128i *>(at - skip);
  const __m128i zero = _mm_setzero_si128();
  const unsigned first =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero))) >> skip;
  if (__builtin_expect(first != 0, 1)) {
    *n = static_cast<size_t>(__builtin_ctz(first));
    return true;
  }
  const unsigned second = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block + 1), zero)));
  *n = 16u - skip + static_cast<unsigned>(__builtin_ctz(second | 0x10000u));
  return second != 0;
}
#endif

// A name's length, for the hot paths: false when it is not measured in line.
inline bool short_name_length(const char *t, size_t *n) {
#ifdef KI_DB_LIBRARY_STRLEN
  *n = std::strlen(t);
  return true;
#else
  return measure_short_name(t, n);
#endif
}

inline size_t name_length(const char *t) {
  size_t n = 0;
  return short_name_length(t, &n) ? n : std::strlen(t);
}

// Whether two texts of n bytes are the same.
inline bool same_name(const char *a, const char *b, size_t n) {
  if (n >= 8) {
    // Word by word, the last word ending where the texts end (no call on the hot paths).
    for (size_t at = 0; at + 8 < n; at += 8)
      if (load8(a + at) != load8(b + at)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace db

namespace db {

// Whether a slot holds a name of n bytes with these key words.
inline bool slot_holds(const DbArgSlot &s, const NameKey &k, const char *name, size_t n) {
  return s.head == k.head && s.tail == k.tail && s.length == n && s.def &&
         (n <= 16 || same_name(s.name + 8, name + 8, n - 16));
}

// The slot of a name of n bytes in a table, or null.
inline const DbArgSlot *table_find(const DbArgTable *t, const char *name, size_t n) {
  const NameKey k = name_key(name, n);
  const KtNat32 mask = t->mask;
  for (KtNat32 i = k.hash;; ++i) {
    const DbArgSlot &s = t->slots[i & mask];
    if (slot_holds(s, k, name, n)) return &s;
    if (!s.def) return nullptr;
  }
}

// The entry of a text's address among a table's remembered slots.
inline KtNat32 recent_index(const char *name) {
  const auto at = reinterpret_cast<std::uintptr_t>(name);
  return static_cast<KtNat32>((at ^ (at >> 6) ^ (at >> 12)) & (kDbRecentSlots - 1));
}

// Whether a slot holds a name of n bytes, 8 to 16 (all in its key words).
inline bool slot_holds_short(const DbArgSlot &s, const char *name, size_t n) {
  return s.length == n && s.head == load8(name) && s.tail == load8(name + n - 8) && s.def;
}

// Whether a name of n bytes is one the remembered slots answer (8 to 16 bytes).
inline bool remembered_length(size_t n) { return n - 8u <= 8u; }

// The slot of a name of 8 to 16 bytes found by the search, remembered for the name's
// address.
const DbArgSlot *table_find_remembered(const DbArgTable *t, const char *name, size_t n);

// The slot of a name of n bytes: for names of 8 to 16 bytes the one its address found
// last when that slot holds the name, else the search's.
inline const DbArgSlot *table_find_recent(const DbArgTable *t, const char *name, size_t n) {
  if (!remembered_length(n)) return table_find(t, name, n);
  const KtNat32 hint = t->recent[recent_index(name)].load(std::memory_order_relaxed);
  if (__builtin_expect(hint != 0 && hint <= t->mask + 1u, 1)) {
    const DbArgSlot &s = t->slots[hint - 1];
    if (__builtin_expect(slot_holds_short(s, name, n), 1)) return &s;
  }
  return table_find_remembered(t, name, n);
}

// Whether a table was made from the collections a version and its prototype hold now.
inline bool table_fits(const DbArgTable *t, const KtShaderProto *p, const KtShaderVersion *v) {
  return t->arguments == v->arguments && t->parameters == p->parameters;
}

}  // namespace db

// The definition of a name in a version of a prototype through the version's table:
// the slot, or null when the table does not know the name (or there is none; the
// collections are then searched as they are).
inline const DbArgSlot *ks_db_version_find_arg(const KtShaderProto *p, const KtShaderVersion *v, const char *name) {
  DbArgTable *t = ks_db_version_record(v)->names.load(std::memory_order_acquire);
  if (__builtin_expect(!t, 0) && !(t = ks_db_version_make_names(p, v))) return nullptr;
  if (!db::table_fits(t, p, v)) return nullptr;
  if (v == p->current) ks_db_proto_record(p)->current_names.store(t, std::memory_order_release);
  return db::table_find(t, name, db::name_length(name));
}

// The same in the current version, answered without a call for the hot paths
// through the table kept beside the prototype: null also while none is kept for the
// current version and for a long name (the caller then takes the way above).
inline const DbArgSlot *ks_db_current_find_arg_quick(const KtShaderProto *p, const char *name) {
  const DbArgTable *t = ks_db_proto_record(p)->current_names.load(std::memory_order_acquire);
  size_t n = 0;
  if (!t || t->version != p->current || !db::table_fits(t, p, t->version) || !db::short_name_length(name, &n))
    return nullptr;
  return db::table_find_recent(t, name, n);
}

/* ---- entries (db_pentry.cpp, db_cache.cpp) ------------------------------------------------------ */
KtShaderExternalMethods *ks_db_proto_get_external_methods(const KtShaderProto *prototype, KtNat32 code_kind);
// The slot of an entry code in an external method record; -1 for codes without one.
KtInt32 ks_db_external_slot(KtNat32 code);
// Destroys the external methods collection of a prototype.
KtStatus ks_db_external_methods_destroy(KtCollection *methods);
// The real-time program text of a prototype (KsShaderGetSource by prototype).
KtStatus ks_db_get_rt_source(KtShaderProto *prototype, KtNat32 kind, const char **text);
// The shading-context accessor slots (entry codes 100 to 152).
KtStatus ks_db_access_entry(bool set, KtShaderProto *prototype, KtNat32 code, _data *value);
KtStatus ks_db_default_access_functions(KtFunc *table);

/* ---- instances, arguments, shader data (db_shader*.cpp, db_arg*.cpp, db_data*.cpp) ------------ */
namespace db {
constexpr KtNat32 kInstanceListId = 0x9B0001;  // free-list id of the instance records
}

// Module initialise step 6 / terminate: the instance free list and the id counter.
KtStatus ks_db_init_shader_instances(KtShaderDatabaseContext *c);
KtStatus ks_db_term_shader_instances(KtShaderDatabaseContext *c);
// The prototype's run-time (bytecode) method table, null for a purely native prototype.
inline const KtShaderExternalMethods *ks_db_runtime_table(const KtShaderProto *p) {
  return ks_db_proto_get_external_methods(p, KI_SHADER_CODE_KS_BYTECODE);
}
inline bool ks_db_is_light_proto(const KtShaderProto *p) { return p && p->header.id == KI_SHADER_CLASS_LIGHT; }
// The shader data record of an instance: word 1, or for the light class the record
// kept in the light record's shader-data slot. Null when there is none.
inline KtShaderData *ks_db_shader_get_data_record(const KtShader *shader) {
  if (!shader || !shader->data) return nullptr;
  if (ks_db_is_light_proto(shader->prototype))
    return static_cast<KtShaderData *>(static_cast<KtGenericLight *>(shader->data)->shader_data);
  return static_cast<KtShaderData *>(shader->data);
}
// The archive elements of prototypes, declared once the archive module runs, and the
// children and enumerations of their XML schema (db_ksaio.cpp).
KtStatus ks_db_ksaio_update(void);
KtStatus ks_db_define_xml_schema(void);
// Decodes the hex-encoded real-time program texts of a code kind in place (2 or 3).
KtStatus ks_db_decode_program(KtShaderProto *prototype, KtNat32 code_kind);
// The replacement shader the record of an unknown shader owns (null without one).
KtShader *ks_db_unknown_replacement(KtShader *shader);
// Makes a new instance of a prototype (count 1), or null with the status.
KtShader *ks_db_shader_create(KtShaderProto *prototype, KtStatus *status);
KtStatus ks_db_shader_destroy(KtShader *shader);
KtNat32 ks_db_increment_shader_ref_count(KtShader *shader);
KtNat32 ks_db_decrement_shader_ref_count(KtShader *shader);
// Flag word access; index 0 to 8.
KtStatus shader_get_set_flag(KtShader *shader, bool set, KtNat32 index, KtNat32 *word);
KtBoolean ks_db_texspace_required(const KtShader *shader);
// Brings the instance's arguments up to the prototype's current version.
KtStatus ks_db_shader_synchronize_versions(KtShader *shader);
// Stores a value at an argument index: roll-back on a hook's refusal, forward (and
// with backward set, backward) propagation over the parameter's history, a change
// record. A null definition runs no hook.
KtStatus ks_db_shader_set_arg_direct(KtShader *shader, const KtParamDef *definition, KtNat32 index,
                                     const _data *value, bool backward);
// Stores a value into a slot of a data record; strings are kept as the record's own copy.
KtStatus ks_db_data_store_value(_data *slot, const _data *value);
// The same for a value that is not a text into a slot that holds none.
inline void ks_db_data_store_plain(_data *slot, const _data *value) {
  slot->type = value->type;
  slot->reserved = 0;
  slot->value = value->value;
}
// A copy of the value stored at an argument index (0x12 outside the array).
KtStatus ks_db_shader_get_arg_direct(const KtShader *shader, KtNat32 index, _data *value);
// Change and reset times of an instance's data record (interface time).
KtBoolean ks_db_shader_is_up_to_date(const KtShader *shader);
// The word DbProtoRecord::latest_seen holds for a history stamp and a version.
inline std::uint64_t ks_db_latest_seen_word(KtNat32 stamp, KtNat32 version) {
  return static_cast<std::uint64_t>(stamp) << 32 | version;
}
// Whether the latest of a prototype's versions (none: yes) is `current`, read the way
// KiHistoryGetLatestElement finds it (a history that lookup would fail on answers
// false, so that the catch-up reports it); a yes is remembered beside the prototype
// until a history changes.
bool ks_db_proto_latest_is(const KtShaderProto *prototype, KtNat32 current);
// True when the version catch-up has nothing to do for an instance of a prototype:
// its arguments follow the current version and either it has no change since its
// last reset or the current version is the latest of the prototype's versions.
// `d` is the instance's data record (ks_db_shader_get_data_record).
inline bool ks_db_shader_versions_current(const KtShader *shader, const KtShaderData *d) {
  const KtShaderProto *p = shader->prototype;
  const KtNat32 current = p->header.version;
  if (shader->arg_version != current) return false;
  if (d && d->last_reset >= d->last_change) return true;
  if (!p->versions) return true;
  // Seen before, and no history changed since.
  if (ks_db_proto_record(p)->latest_seen.load(std::memory_order_relaxed) ==
      ks_db_latest_seen_word(ki::history_stamp(), current))
    return true;
  return ks_db_proto_latest_is(p, current);
}
KtStatus ks_db_shader_mark_invalid(KtShader *shader);
KtNat32 ks_db_shader_get_last_change(const KtShader *shader);
KtNat32 ks_db_shader_get_last_reset(const KtShader *shader);
KtStatus ks_db_shader_zero_last_reset(KtShader *shader);
KtStatus ks_db_shader_record_change(KtShader *shader, KtShaderDatabaseContext *c);
KtStatus ks_db_shader_record_reset(KtShader *shader, KtShaderDatabaseContext *c);
KtNat32 ks_db_get_interface_time(KtShaderDatabaseContext *c);
// Advances the shader time of a context (KsShaderAdvanceTime for the calling thread's);
// the time before.
inline KtNat32 ks_db_advance_time(KtShaderDatabaseContext *c) {
  return c ? __atomic_fetch_add(&c->shader_time, 1u, __ATOMIC_RELAXED) : 0;
}

/* ---- method calls (db_method*.cpp): what the instance layer calls ----------------------------- */
// "data" is word 1 of the instance. The native table is the prototype's methods, the
// external table its run-time table (ks_db_runtime_table), null for native prototypes.
KtStatus ks_db_call_load_func(const KtShaderMethods *native, const KtShaderExternalMethods *external, void *data);
KtStatus ks_db_call_unload_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                void *data);
// 0x12 when the prototype has no uniforms method.
KtStatus ks_db_call_uniforms_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                  void *data);
KtStatus ks_db_call_onsetarg_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                  void *data);
// The run-time initialise method: three generic pointers for the run-time values.
KtStatus ks_db_call_initialise_func(const KtShaderExternalMethods *external, KtShaderProto *prototype,
                                    void **first, void **second, void **third);
KtStatus ks_db_call_terminate_func(const KtShaderExternalMethods *external, void *data);
// The run-time set-argument method (a plug-in's own store of argument values).
KtStatus ks_db_call_set_arg_func(const KtShaderExternalMethods *external, void *data, KtNat32 index,
                                 _data *value);
// The adaptor of a version element: the run-time one wins over the native one; called
// becomes 1 when either ran.
KtStatus ks_db_call_adaptor_func(KtFunc native, void *runtime, void *data, KtNat32 version, KtBoolean *called);
// The other methods that take the data alone.
KtStatus ks_db_call_prerender_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                   void *data);
KtStatus ks_db_call_postrender_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                    void *data);
KtStatus ks_db_call_inverse_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                 void *data);
KtStatus ks_db_call_autosetup_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                   void *data);
KtStatus ks_db_call_bounds_func(const KtShaderMethods *native, const KtShaderExternalMethods *external, void *data);
KtStatus ks_db_call_prescatter_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                    void *data);
KtStatus ks_db_call_postscatter_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                     void *data);
// What the scatter methods are handed; the outputs are read back from the record.
struct KtShaderScatterRecord {
  void *globals;
  void *data;
  void *third;
  KtNat32 number;
  KtVector in;
  KtVector out;
  KtNat32 flags;  // read and written
  KtColour colour;
};
struct KtShaderScatterIntegralRecord {
  void *globals;
  void *data;
  KtNat32 number;
  KtVector in;
  KtFloat result;
};
KtStatus ks_db_call_scatter_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                 KtShaderScatterRecord *record);
KtStatus ks_db_call_scatter_integral_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                          KtShaderScatterIntegralRecord *record);

/* ---- data dictionary (db_dict.cpp) ------------------------------------------------------------- */
// Module termination: destroys the module's dictionary.
KtStatus ks_db_dictionary_terminate(void);

#endif /* KI_DB_INTERNAL_H */
