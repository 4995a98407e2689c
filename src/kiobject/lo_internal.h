// Records and contracts shared by the files of the object-stream module: the
// stream record, the data-object descriptor, pointer tables, the module context
// and the byte and word layer every coder uses.
#ifndef KI_LO_INTERNAL_H
#define KI_LO_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "ki_freelist.h"
#include "ki_hash.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiobject.h"

namespace lo {

constexpr KtStatus kFail = KI_STATUS_FAIL;                  // 2
constexpr KtStatus kWarn = KI_STATUS_WARNING;               // 0x20000000
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;             // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;         // 0x20000006
constexpr KtStatus kNotAvailable = 0x100u;                  // not available, no failure
constexpr KtStatus kUnsupported = 0x102u;                   // not available
constexpr KtStatus kUnknownCodec = 0x20000100u;

constexpr KtNat32 kMagic = 0x4B694F62u;  // "KiOb"
constexpr KtNat32 kChecksumSeed = 13;
constexpr KtNat32 kDefaultBuffer = 51200;
constexpr KtNat32 kGrowthMargin = 1024;
constexpr KtNat32 kPointerBuckets = 1999;
constexpr KtNat32 kStoredBuckets = 37;
constexpr KtNat32 kRegistryBuckets = 100;
constexpr KtNat32 kHandleBuckets = 11;
constexpr KtNat32 kMaxTypeEntries = 999;
constexpr KtNat32 kMaxStoredVersion = 999;
constexpr KtNat32 kDeferThreshold = 50;
constexpr KtNat32 kPreambleTableWords = 256;
constexpr KtNat32 kVersionUnread = 0x07070300u;  // archive version when control 0x950002 cannot be read

// Limits of what a reader allocates on a stream's word: no single block above
// this, and never more than the bytes the stream still holds can describe.
constexpr uint64_t kMaxBlock = 256u << 20;
// Nested values deeper than this fail the read (or write).
constexpr KtNat32 kMaxDepth = 128;
// Deflate cannot expand by more than 1032 to 1.
constexpr uint64_t kMaxInflation = 1032;

// Reference words.
constexpr KtNat32 kRefNull = 1;
constexpr KtNat32 kRefUnshared = 0xFFFFFFFFu;
constexpr KtNat32 kRefDeferred = 0x80000000u;

constexpr KtNat32 kFlagNoRefWord = KI_DATA_OBJECT_FLAG_NO_REFERENCE_WORD;
constexpr KtNat32 kFlagSelfCreating = KI_DATA_OBJECT_FLAG_SELF_CREATING;
constexpr KtNat32 kFlagDeferrable = KI_DATA_OBJECT_FLAG_DEFERRABLE;

constexpr KtNat32 kIdArray = KI_DATA_OBJECT_ARRAY;
constexpr KtNat32 kIdMask = KI_DATA_OBJECT_ID_MASK;
constexpr KtNat32 kRef = KI_DATA_OBJECT_REFERENCE;
constexpr KtNat32 kCompressed = KI_DATA_OBJECT_COMPRESSED;

constexpr uint64_t kUnknownRemaining = UINT64_MAX;

}  // namespace lo

/* Byte swaps between the host's order and the streams' big-endian one: the hosts this
 * system runs on are little-endian, so they always swap. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte swaps assume a little-endian host");
inline KtNat32 ki_htonl(KtNat32 v) { return __builtin_bswap32(v); }
inline KtNat32 ki_ntohl(KtNat32 v) { return __builtin_bswap32(v); }
inline KtNat16 ki_htons(KtNat16 v) { return __builtin_bswap16(v); }
inline KtNat16 ki_ntohs(KtNat16 v) { return __builtin_bswap16(v); }

/* ---- pointer tables -------------------------------------------------------------------------------
 * A writing stream maps an object to the index it was first written under; a
 * reading stream maps an index to the object read under it and that object's
 * type, so that a back reference to an object of another type is refused. */
struct LoRef {
  void *object;
  KtNat32 type;       // data-object id
  KtNat32 failed;     // the object's read failed: references to it fail
  KtNat32 reading;    // its body is being read
  KtNat32 handed;     // references handed out while its body was read
  KtNat32 awaiting;   // registered with its body deferred: the body is still to come
  KtNat32 held;       // its first reference went to a holder that releases it (a declared
                      // reader, or an array of a counted type)
  KtNat32 loose;      // an object read without sharing: in no table, kept for its record only
};

struct LoPointerTable {
  KtHashTable map;
  KtNat32 buckets;
  KtNat32 holds_refs;  // entries are LoRef records (a reading stream's)
  KtNat32 entries;     // stored since the table was made or reset (grows the buckets)
};

/* Stores a record in a pointer table, growing its buckets as it fills, so that a
 * stream of millions of objects keeps its chains short. */
KtStatus ks_lo_table_store(LoPointerTable *t, void *key, void *value);

/* ---- the data-object descriptor --------------------------------------------------------------------- */
struct KtDataObject {
  KtNat32 memory_size;
  KtNat32 stream_size;  // 0: variable length, coded with a size word
  KtNat32 id;
  KtNat32 version;
  KtNat32 tagged;
  KtNat32 member_count;
  KtNat32 *member_types;
  KtNat32 *member_repeats;
  KtNat32 *member_offsets;
  KtNat32 *member_since;
  KtDataObject **member_desc;
  KtDataObjectEncoder encoder;
  KtDataObjectDecoder decoder;
  KtDataObjectAllocator allocator;
  KtDataObjectDeallocator deallocator;
  LoPointerTable table;
  void *user_data;
  KtNat32 flags;
  KtNat32 registered_version;
  KtNat32 registered_stream_size;
  KtNat32 ignored;
  KtDataObjectCallBack read_callback;
  KtDataObjectCallBack write_callback;
  KtDataObjectRefGenerator ref_generator;
  KtDataObjectWriter declared_writer;
  KtDataObjectReader declared_reader;
  KtNat32 last_was_existing;
  KtNat32 deferring;
  KtNat32 depth;
  KtNat32 defer_threshold;
  KtNat32 deferred_count;
  // Its decoder takes over the references it reads (it holds or releases them).
  KtNat32 takes_references;
};

/* ---- streams ------------------------------------------------------------------------------------- */
enum LoKind : KtNat32 { kLoMemory = 0, kLoFile = 1, kLoHandle = 2 };

// A deferred value: the owner, the type word and the object.
struct LoDeferred {
  KtDataObject *owner;
  KtNat32 type;
  void *object;
  LoDeferred *next;
};

// What a preamble says of a type: its stream size and version.
struct LoStored {
  KtNat32 size;
  KtNat32 version;
};
constexpr KtNat32 kLoStoredDirect = 64;
struct LoStoredTypes {
  LoStored direct[kLoStoredDirect];  // ids below 64 (version 0: not listed)
  KtHashTable others;                // id -> packed {size, version}
};

struct KtObjectStream {
  KtNat32 memory;  // the bytes live in a memory buffer (memory and internal streams)
  LoKind kind;
  FILE *file;
  unsigned char *buffer;
  unsigned char *cursor;
  KtNat32 position;  // bytes read, written or skipped since the stream began
  KtNat32 capacity;
  KtNat32 length;    // bytes a memory buffer holds for reading
  KtNat32 writing;
  KtNat32 big_endian;
  KtNat32 checksum;
  KtNat32 checksum_seed;
  KtNat32 checksum_count;
  KtNat32 checksum_on;
  KtNat32 record_start;
  KtNat32 float_size;
  LoPointerTable *table;  // null: each type's own table
  KtNat32 ref_counter;
  KtNat32 pending_ref;
  KtInt32 preamble_table[lo::kPreambleTableWords];
  KtNat32 preamble_words[3];
  KtNat32 compression_sub;
  KtNat32 internal;
  void *user_handle;
  KtNat32 preamble_pending;
  KtNat32 end_seen;
  KtStatus read_status;
  LoStoredTypes *stored;
  KtNat32 peeked;
  KtNat32 peek_checksum;
  KtNat32 peek_count;
  KtNat32 peek_word;
  LoDeferred *deferred;  // circular list held by its last node
  KtNat32 depth;
  KtNat32 archive_version;

  // Written bytes of file and handle streams wait in the buffer until the
  // outermost record (or the preamble) is complete; `flushed` of them are out.
  KtNat32 flushed;
  KtNat32 records_open;  // top-level records being written or read
  uint64_t known_size;   // a file being read: its size from `file_base`; else unknown
  uint64_t file_base;
  KtNat32 owns_table;
  KtNat32 owns_stored;
  KtStatus pending_write_status;  // a failed flush not yet reported

  // Objects made while the current top-level record is read: given up again when
  // the record fails, so that nothing of a failed record is left unowned.
  LoRef **made;
  KtNat32 made_count;
  KtNat32 made_capacity;
  KtNat32 records_reading;
  KtNat32 deferred_bodies;  // bodies of objects met before, read in the current record

  // The word of the next generic-pointer typed value written, and of the last one
  // read: never an address, but the data-object id of an object that follows it
  // (a shader argument's time-date, sky type or emission set), or 0.
  KtNat32 pointer_id;
};

/* ---- the module context ------------------------------------------------------------------------------ */
// The photometry module's emission-set functions (create copies the arrays).
typedef void *(*LoEmissionCreate)(KtNat32, const KtFloat *, KtNat32, const KtFloat *, const KtFloat *, KtNat32);
typedef KtStatus (*LoEmissionEnquire)(void *, KtNat32 *, KtFloat **, KtNat32 *, KtFloat **, KtFloat **, KtNat32 *);
typedef KtStatus (*LoEmissionDestroy)(void *);

struct LoContext {
  KtStreamWriteHook write_hook;
  KtStreamReadHook read_hook;
  KtHashTable handles;  // shared by every thread's copy
  const KtNat32 *property_codes;
  KtNat32 property_count;
  KtNat32 default_codes[6];
  KtNat32 image_codec;
  KtNat32 geometry_codec;
  KtNat32 second_count;
  KtFloat float_setting;
  KtNat32 no_sharing;
  KtNat32 journal[4];
  KtFreeList deferral;  // shared
  KtNat32 keep_unknown;
  KtBitfield shader_flags;
  LoEmissionCreate emission_create;
  LoEmissionEnquire emission_enquire;
  LoEmissionDestroy emission_destroy;
  KtNat32 master;  // the first context made (not a thread's copy)
};

/* ---- module-wide state (lo_module.cpp) ----------------------------------------------------------------- */
LoContext *ks_lo_context(void);
KtFreeList ks_lo_ref_records(void);
KtObjectStream *&ks_lo_first_stream(void);
/* The stream whose record this thread is coding (the innermost, when a body codes
 * a record on another stream), or null. */
KtObjectStream *&ks_lo_coding_stream(void);
struct LoCoding {
  KtObjectStream *kept;
  explicit LoCoding(KtObjectStream *s) : kept(ks_lo_coding_stream()) { ks_lo_coding_stream() = s; }
  ~LoCoding() { ks_lo_coding_stream() = kept; }
  LoCoding(const LoCoding &) = delete;
  LoCoding &operator=(const LoCoding &) = delete;
};

/* ---- registry (lo_registry.cpp) ------------------------------------------------------------------------- */
KtDataObject *ks_lo_lookup(KtNat32 id);
KtDataObject *ks_lo_array_desc(void);
/* Empties every type's own pointer table (the first stream has gone). */
KtStatus ks_lo_obj_manager_reset_pointer_tables(void);
/* Walks the registered types in the registry's own order. */
template <typename F> void ks_lo_each_type(F &&f);
KtHashTable ks_lo_registry_table(void);
KtNat32 ks_lo_registry_count(void);
/* Makes a variable-length type of the given memory size (a record handed around by address). */
KtStatus ks_lo_create_variable(KtNat32 id, KtNat32 version, KtNat32 memory_size, KtNat32 flags);
bool ks_lo_is_default_allocator(KtDataObjectAllocator allocator);

template <typename F> void ks_lo_each_type(F &&f) {
  KtHashTable t = ks_lo_registry_table();
  if (!t) return;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t, &key, &value); more; more = KiHashTableGetNext(t, &key, &value))
    if (value) f(static_cast<KtDataObject *>(value));
}

/* ---- pointer tables (lo_stream.cpp) ----------------------------------------------------------------------- */
KtStatus ks_lo_table_init(LoPointerTable *t, KtNat32 buckets);
KtStatus ks_lo_table_reset(LoPointerTable *t, KtNat32 buckets);
/* Empties a table and gives it the bucket count; the records of objects the
 * current record of `s` made stay with that record until it ends. */
KtStatus ks_lo_table_reset_during(LoPointerTable *t, KtNat32 buckets, KtObjectStream *s);
/* Takes the entries of one data-object type out of a stream's own table (which
 * holds every type's), as `ks_lo_table_reset_during` does for a whole table. */
KtStatus ks_lo_table_forget_type(LoPointerTable *t, KtNat32 id, KtObjectStream *s);
void ks_lo_table_free(LoPointerTable *t);

/* ---- the byte and word layer (lo_stream.cpp) ------------------------------------------------------------ */
KtStatus ki_stream_write_bytes(const void *bytes, KtNat32 count, KtObjectStream *s);
KtStatus ki_stream_read_bytes(void *destination, KtNat32 count, KtObjectStream *s);
KtStatus ks_lo_skip(KtObjectStream *s, KtNat32 count);
/* Bytes the stream still holds for reading; lo::kUnknownRemaining when it cannot tell. */
uint64_t ks_lo_remaining(const KtObjectStream *s);
/* May a reader allocate `bytes` for a value that needs at least `needed` more bytes of the stream? */
bool ks_lo_may_allocate(const KtObjectStream *s, uint64_t bytes, uint64_t needed);
/* The running checksum: each byte b, the k-th since the record began, adds b
 * shifted left by k mod 24. */
inline void calc_crc(KtObjectStream *s, const unsigned char *p, KtNat32 n) {
  if (!s->checksum_on) return;
  KtNat32 sum = s->checksum;
  const KtNat32 count = s->checksum_count;
  KtNat32 shift = count % 24;
  for (KtNat32 i = 0; i < n; ++i) {
    sum += static_cast<KtNat32>(p[i]) << shift;
    if (++shift == 24) shift = 0;
  }
  s->checksum = sum;
  s->checksum_count = count + n;
}

/* Words in the stream's word order; the common case, room in a memory buffer, inline. */
inline KtStatus ks_lo_write_word(KtObjectStream *s, KtNat32 v) {
  if (s->big_endian) v = ki_htonl(v);
  if (s->memory && s->buffer && s->writing && uint64_t(s->position) + 4 + lo::kGrowthMargin < s->capacity) {
    std::memcpy(s->cursor, &v, 4);
    s->cursor += 4;
    s->position += 4;
    return 0;
  }
  return ki_stream_write_bytes(&v, 4, s);
}

inline KtStatus ks_lo_read_word(KtObjectStream *s, KtNat32 *v) {
  KtNat32 w;
  if (s->memory && !s->writing && uint64_t(s->position) + 4 <= s->length) {
    std::memcpy(&w, s->cursor, 4);
    s->cursor += 4;
    s->position += 4;
    calc_crc(s, reinterpret_cast<const unsigned char *>(&w), 4);
  } else if (KtStatus st = ki_stream_read_bytes(&w, 4, s)) {
    return st;
  }
  *v = s->big_endian ? ki_ntohl(w) : w;
  return 0;
}
KtStatus ks_lo_write_double(KtObjectStream *s, KtDouble v);
KtStatus ks_lo_read_double(KtObjectStream *s, KtDouble *v);
KtStatus ks_lo_write_string(KtObjectStream *s, const char *text);
KtStatus ks_lo_read_string(KtObjectStream *s, char **text);
KtStatus ks_lo_write_wstring(KtObjectStream *s, const KtNat32 *text);
KtStatus ks_lo_read_wstring(KtObjectStream *s, KtNat32 **text);
/* Patches a word written earlier at absolute position `at` (still in the buffer). */
KtStatus ks_lo_patch_word(KtObjectStream *s, KtNat32 at, KtNat32 v);
/* The running checksum over bytes of the buffer from absolute position `from` to the end. */
KtNat32 ks_lo_checksum_of(KtObjectStream *s, KtNat32 from);
void ks_lo_checksum_restart(KtObjectStream *s);
/* Hands waiting bytes of a file or handle stream on; 0 for memory streams. */
KtStatus ks_lo_flush(KtObjectStream *s);
KtStatus ks_lo_write_preamble(KtObjectStream *s);
KtStatus ks_lo_read_preamble(KtObjectStream *s);
/* A new stream record of the given kind and mode, entered as the first stream or
 * given a table of its own; null when out of memory. */
KtObjectStream *ks_lo_stream_create(LoKind kind, KtBoolean writing);
void ks_lo_stream_destroy(KtObjectStream *s);
/* The stream size and version a stream gives a type (registered values when writing). */
bool ks_lo_stream_object_details(const KtObjectStream *s, KtNat32 id, KtNat32 *size, KtNat32 *version);
/* The pointer table a stream uses for a type. */
inline LoPointerTable *ks_lo_table_for(KtObjectStream *s, KtDataObject *d) { return s->table ? s->table : &d->table; }

/* ---- coding (lo_code.cpp) ------------------------------------------------------------------------------------- */
/* The body of one value (declared writer, encoder, or members) without type word,
 * size word or reference word. */
KtStatus ks_lo_body_write(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s);
KtStatus ks_lo_body_read(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtNat32 version,
                         KtObjectStream *s);
/* The raw coder and reader: a value after its type word (top) or an array element. */
KtStatus ks_lo_raw_write(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s,
                         bool top);
KtStatus ks_lo_raw_read(KtDataObject *owner, KtDataObject *d, KtNat32 type, bool top, KtNat32 size,
                        KtNat32 version, void *value, KtObjectStream *s);
/* Skips the rest of a stream up to and including its end-marker record. */
KtStatus ks_lo_skip_to_eof(KtObjectStream *s);
/* Frees the strings, arrays and typed-value strings a value read from a stream owns. */
void ks_lo_value_release(KtNat32 type, void *value);
/* Forgets the objects the current record made (they stay with their holders). */
void ks_lo_forget_made(KtObjectStream *s);
/* Frees the deferred list of a stream without coding it. */
void ks_lo_deferred_drop_all(KtObjectStream *s);

/* ---- installed types (lo_types.cpp) ------------------------------------------------------------------------------ */
KtStatus KiDataObjectInstallAtoms(void);
KtStatus KiDataObjectInstallIntermediates(void);

/* ---- geometry codecs (lo_codec.cpp) --------------------------------------------------------------------------------- */
KtStatus ks_lo_geom_initialise(void);
KtStatus ks_lo_geom_terminate(void);

/* ---- the object-stream back end (lo_backend.cpp) ----------------------------------------------------------------------- */
KtStatus ks_lo_object_open(void *handle, KtNat32 mode);
KtStatus ks_lo_object_close(void *handle);
KtStatus ks_lo_object_write_api(void *handle, _lob_struct *record);
KtStatus ks_lo_object_read_api(void *handle, _lob_struct *record);
KtStatus ks_lo_object_read_specific(void *handle, KtNat32 type, _lob_struct *record);
KtStatus ks_lo_object_get_next_object_type(void *handle, KtNat32 *type);
KtNat32 ks_lo_object_get_version(void *handle, KtNat32 type);
KtStatus ks_lo_object_set_version(KtNat32 type, KtNat32 version);
KtStatus ks_lo_object_declare(KtNat32 type, KtNat32 version, KtDataObjectWriter writer, KtDataObjectReader reader,
                              KtDataObjectAllocator allocator, KtDataObjectDeallocator deallocator);
KtStatus ks_lo_object_set_func(KtNat32 type, KtNat32 kind, KtFunc function);
KtFunc ks_lo_object_get_func(KtNat32 type, KtNat32 kind);
KtStatus ks_lo_object_get_read_status(void *handle);
KtStatus ks_lo_object_get_stored_objects_count(void *handle, KtNat32 *count);
KtStatus ks_lo_object_reset_pointer_table(void *handle, KtNat32 type, KtNat32 buckets);
/* The default hooks: the handle is an open C file. */
KtStatus ks_lo_object_write(const void *bytes, KtNat32 count, void *file);
KtStatus ks_lo_object_read(void *destination, KtNat32 count, void *file);
/* Closes and forgets every stream still open on a handle (module termination). */
void ks_lo_backend_close_all(void);

#endif
