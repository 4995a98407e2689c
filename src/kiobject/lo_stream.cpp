// Object streams: the stream record and its four kinds (file, memory, handle and
// internal), the byte layer with its running checksum, words, doubles, strings
// and wide strings in the stream's word order, the preamble, skipping, pointer
// tables, the default streams and the zlib envelope.

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ki_file.h"
#include "lo_internal.h"

namespace {

constexpr KtNat32 kArchiveVersionControl = 0x950002u;  // the object I/O manager's archive version
// Smallest first buffer of a file or handle stream; a first write of 10000 bytes gets a 10000-byte
// buffer instead.
constexpr KtNat32 kStagingStart = 4096;

// The default streams of the byte functions: each thread's own.
thread_local KtObjectStream *global_write_stream = nullptr;
thread_local KtObjectStream *global_read_stream = nullptr;

/* ---- the buffer of a writing stream ---------------------------------------------------------------- */

KtNat32 buffered(const KtObjectStream *s) { return s->position - s->flushed; }

// Room for n more bytes. Memory streams grow as their format's users expect
// (by the count and 51200 when within 1024 bytes of the end); the buffer of a
// file or handle stream, which only holds bytes on their way out, doubles.
KtStatus reserve(KtObjectStream *s, KtNat32 n) {
  // The first block is set up here and then goes through the size check below too, because a
  // memory stream starts at its default size whatever n is, and n may not fit in it.
  if (!s->buffer) {
    const KtNat32 first = s->kind == kLoMemory ? lo::kDefaultBuffer : std::max(kStagingStart, n);
    auto *b = static_cast<unsigned char *>(KiAllocate(first));
    if (!b) return lo::kFail;
    s->buffer = s->cursor = b;
    s->capacity = first;
  }
  // The fill is kept as an offset, since reallocation can move the block and the cursor has to be
  // rebuilt from it. For a memory stream flushed stays 0, so this is its whole position.
  const uint64_t used = buffered(s);
  uint64_t grown;
  if (s->kind == kLoMemory) {
    // With a capacity of 51200, 50000 bytes used and n = 200, the sum 51224 is not below the
    // capacity, so the block grows to 51200 + 200 + 51200 = 102600.
    if (used + n + lo::kGrowthMargin < s->capacity) return 0;
    grown = uint64_t(s->capacity) + n + lo::kDefaultBuffer;
  } else {
    if (used + n <= s->capacity) return 0;
    // A full 4096-byte buffer asked for 100 more becomes 8192; asked for 10000 more it becomes
    // 14096, as doubling would not be enough. The result is capped at what a 32-bit capacity can
    // hold.
    grown = std::min<uint64_t>(std::max<uint64_t>(uint64_t(s->capacity) * 2, used + n), UINT32_MAX);
  }
  // A size capped below the need is refused here. The sums are 64-bit, so they cannot wrap before
  // this test, and the stream's fields stay untouched until the reallocation has worked.
  if (grown > UINT32_MAX || grown < used + n) return lo::kFail;
  auto *b = static_cast<unsigned char *>(KiReallocate(s->buffer, static_cast<KtNat32>(grown)));
  if (!b) return lo::kFail;
  s->buffer = b;
  s->cursor = b + used;
  s->capacity = static_cast<KtNat32>(grown);
  return 0;
}

// The hooks belong to the current context, not to the stream; user_handle tells the hook which
// destination is meant. With no context or no hook installed the write fails.
KtStatus hook_write(KtObjectStream *s, const void *bytes, KtNat32 n) {
  LoContext *c = ks_lo_context();
  KtStreamWriteHook hook = c ? c->write_hook : nullptr;
  return hook ? hook(bytes, n, s->user_handle) : lo::kFail;
}

// ks_lo_skip calls this with a null destination, so a read hook must take null to mean that n
// bytes are passed over.
KtStatus hook_read(KtObjectStream *s, void *destination, KtNat32 n) {
  LoContext *c = ks_lo_context();
  KtStreamReadHook hook = c ? c->read_hook : nullptr;
  return hook ? hook(destination, n, s->user_handle) : lo::kFail;
}

/* ---- stored types ------------------------------------------------------------------------------------- */

bool stored_find(const LoStoredTypes *t, KtNat32 id, LoStored *out) {
  if (!t) return false;
  // Small ids index an array and the rest go through the hash table. In the array a version of 0
  // marks an id the preamble did not list.
  if (id < kLoStoredDirect) {
    if (t->direct[id].version == 0) return false;
    *out = t->direct[id];
    return true;
  }
  if (!t->others) return false;
  const auto packed = reinterpret_cast<uintptr_t>(KiHashTableExtractRecord(t->others, reinterpret_cast<void *>(uintptr_t(id))));
  if (!packed) return false;
  // Undoes the packing of stored_put: size 48 with version 3 is held as 0x0000003000000003.
  out->size = static_cast<KtNat32>(uint64_t(packed) >> 32);
  out->version = static_cast<KtNat32>(packed);
  return true;
}

// Records one preamble entry, making the table at the first one. owns_stored marks this stream as
// the one that frees it; internal streams borrow the pointer with the flag left at 0. For an array
// id listed twice the later entry wins.
KtStatus stored_put(KtObjectStream *s, KtNat32 id, KtNat32 size, KtNat32 version) {
  if (!s->stored) {
    s->stored = static_cast<LoStoredTypes *>(KiAllocate(sizeof(LoStoredTypes)));
    if (!s->stored) return lo::kNoMemory;
    std::memset(s->stored, 0, sizeof(LoStoredTypes));
    s->owns_stored = 1;
  }
  LoStoredTypes *t = s->stored;
  if (id < kLoStoredDirect) {
    t->direct[id] = {size, version};
    return 0;
  }
  if (!t->others) {
    t->others = KiHashTableCreate(lo::kStoredBuckets);
    if (!t->others) return lo::kNoMemory;
  }
  const uint64_t packed = (uint64_t(size) << 32) | version;  // version is not 0: never a null record
  return KiHashTableStoreRecord(t->others, reinterpret_cast<void *>(uintptr_t(id)),
                                reinterpret_cast<void *>(uintptr_t(packed)));
}

void stored_free(LoStoredTypes *t) {
  if (!t) return;
  KiHashTableDestroy(t->others);
  KiDeallocate(t);
}

// Falls back to kVersionUnread when the module is not initialised, the control cannot be read, or
// its value is 0.
KtNat32 archive_version(void) {
  _data v = ki::data_none();
  if (KiModuleIsInitialised(KI_ID_MODULE(kArchiveVersionControl), 0) == 0 && KiControlGet(kArchiveVersionControl, &v) == 0 &&
      v.value.nat32)
    return v.value.nat32;
  return lo::kVersionUnread;
}

/* ---- constructors ------------------------------------------------------------------------------------------- */

KtNat32 mode_of(KtNat32 mode) { return mode & KI_FILE_MODE_MASK; }

// The bytes left in a file being read, when it is a regular file.
void learn_file_size(KtObjectStream *s) {
  // If any test here fails, known_size keeps kUnknownRemaining and length checks have only the
  // block limit to go by. A 1000-byte file attached at offset 200 gets file_base 200 and
  // known_size 800, which matches a stream position that starts at 0.
  struct stat st;
  const int fd = fileno(s->file);
  const off_t here = ftello(s->file);
  if (fd < 0 || here < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < here) return;
  s->file_base = uint64_t(here);
  s->known_size = uint64_t(st.st_size) - uint64_t(here);
}

// Makes the stream and passes the preamble at once, so a file without a valid one gives no stream.
KtObjectStream *file_stream(FILE *file, KtNat32 mode) {
  const KtNat32 m = mode_of(mode);
  if (!file || (m != KI_STREAM_READ && m != KI_STREAM_WRITE)) return nullptr;
  KtObjectStream *s = ks_lo_stream_create(kLoFile, m == KI_STREAM_WRITE);
  if (!s) return nullptr;
  s->file = file;
  KtStatus st;
  if (s->writing) {
    st = ks_lo_write_preamble(s);
  } else {
    learn_file_size(s);
    st = ks_lo_read_preamble(s);
  }
  if (KI_FAILED(st)) {
    // KiStreamOpenFile closes the file it opened; KiStreamFileAttach leaves the file with its
    // caller.
    s->file = nullptr;  // the caller decides what becomes of the file
    ks_lo_stream_destroy(s);
    return nullptr;
  }
  return s;
}

}  // namespace

/* ---- pointer tables ------------------------------------------------------------------------------------------ */

KtStatus ks_lo_table_init(LoPointerTable *t, KtNat32 buckets) {
  t->buckets = buckets ? buckets : lo::kPointerBuckets;
  t->holds_refs = 0;
  t->entries = 0;
  t->map = KiHashTableCreate(t->buckets);
  return t->map ? 0 : lo::kNoMemory;
}

namespace {
// With 100 buckets the 201st store makes the table grow to 400.
constexpr KtNat32 kLoadLimit = 2;   // records a bucket before the table grows
constexpr KtNat32 kGrowth = 4;      // bucket factor of a growth
// The cap also keeps the arithmetic within 32 bits: a table just under 2^26 buckets grows to just
// under 2^28, and twice that still fits.
constexpr KtNat32 kMaxBuckets = 1u << 26;

// Moves every record into a table with more buckets; a table that cannot be made
// leaves the old one as it is (slower, never wrong).
void grow(LoPointerTable *t) {
  const KtNat32 size = t->buckets * kGrowth;
  KtHashTable bigger = KiHashTableCreate(size);
  if (!bigger) return;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t->map, &key, &value); more; more = KiHashTableGetNext(t->map, &key, &value)) {
    // The old map is only read during the copy, so a failed store can drop the new table and leave
    // everything as it was.
    if (KiHashTableStoreRecord(bigger, key, value) != 0) {
      KiHashTableDestroy(bigger);
      return;
    }
  }
  KiHashTableDestroy(t->map);
  t->map = bigger;
  t->buckets = size;
}
}  // namespace

// Grows only after the record is in, so a growth that fails does not affect the status. entries
// counts successful stores, including a second store under the same key.
KtStatus ks_lo_table_store(LoPointerTable *t, void *key, void *value) {
  const KtStatus st = KiHashTableStoreRecord(t->map, key, value);
  if (st == 0 && ++t->entries > t->buckets * kLoadLimit && t->buckets < kMaxBuckets) grow(t);
  return st;
}

namespace {
void free_refs(LoPointerTable *t) {
  // Only a reading table's values are records from the free list; a writing table packs numbers
  // into the value, and those must not be freed. The map still holds the old pointers afterwards,
  // so each caller resets or destroys it next.
  if (!t->holds_refs || !t->map) return;
  KtFreeList records = ks_lo_ref_records();
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t->map, &key, &value); more; more = KiHashTableGetNext(t->map, &key, &value))
    if (value && records) KiFreeListDeallocate(records, value);
  t->holds_refs = 0;
}
}  // namespace

KtStatus ks_lo_table_reset(LoPointerTable *t, KtNat32 buckets) {
  // This has to come before the map is reset, because the records are found by walking it.
  free_refs(t);
  t->entries = 0;
  t->buckets = buckets ? buckets : lo::kPointerBuckets;
  return KiHashTableReset(&t->map, t->buckets);
}

namespace {
// Whether the record of an object belongs to what the current record of the stream made.
bool made_by_record(const KtObjectStream *s, const LoRef *r) {
  // Without a stream no record counts as made by one, so retire gives it back at once.
  if (!s) return false;
  for (KtNat32 i = 0; i < s->made_count; ++i)
    if (s->made[i] == r) return true;
  return false;
}

// A record leaving its table: one the current record made goes when that record
// ends (a failed record still gives its object up), any other now.
void retire(KtObjectStream *s, LoRef *r, KtFreeList records) {
  if (!r) return;
  if (made_by_record(s, r)) {
    r->loose = 1;
  } else if (records) {
    KiFreeListDeallocate(records, r);
  }
}
}  // namespace

// Like ks_lo_table_reset, but usable while a record is being read: references the stream still
// lists in made are marked loose rather than freed, so those pointers stay valid.
KtStatus ks_lo_table_reset_during(LoPointerTable *t, KtNat32 buckets, KtObjectStream *s) {
  if (t->holds_refs && t->map) {
    KtFreeList records = ks_lo_ref_records();
    void *key = nullptr, *value = nullptr;
    for (KtBoolean more = KiHashTableGetFirst(t->map, &key, &value); more; more = KiHashTableGetNext(t->map, &key, &value))
      retire(s, static_cast<LoRef *>(value), records);
    t->holds_refs = 0;
  }
  t->entries = 0;
  t->buckets = buckets ? buckets : lo::kPointerBuckets;
  return KiHashTableReset(&t->map, t->buckets);
}

KtStatus ks_lo_table_forget_type(LoPointerTable *t, KtNat32 id, KtObjectStream *s) {
  if (!t->map) return lo::kFail;
  // The keys first: the entries are emptied once the walk is over.
  std::vector<void *> keys;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t->map, &key, &value); more; more = KiHashTableGetNext(t->map, &key, &value)) {
    // Null records are the entries an earlier call of this function emptied.
    if (!value) continue;
    // A reading table holds records; a writing one {type id, index} packed in the value.
    const KtNat32 type = t->holds_refs ? static_cast<LoRef *>(value)->type
                                       : static_cast<KtNat32>(uint64_t(reinterpret_cast<uintptr_t>(value)) >> 32);
    if (type == id) keys.push_back(key);
  }
  // In a writing table a value of 0x0000001200000005 means type 0x12, index 5, so only the upper
  // half was compared above.
  KtFreeList records = ks_lo_ref_records();
  KtStatus st = 0;
  for (void *k : keys) {
    // The record is retired while it can still be reached, then its key is given a null value. The
    // key itself stays in the table, and a failed store does not stop the remaining ones.
    if (t->holds_refs) retire(s, static_cast<LoRef *>(KiHashTableExtractRecord(t->map, k)), records);
    st |= KiHashTableStoreRecord(t->map, k, nullptr);
  }
  return st;
}

// Frees what the table holds but not the LoPointerTable itself, which a stream that owns one
// deallocates separately.
void ks_lo_table_free(LoPointerTable *t) {
  if (!t) return;
  free_refs(t);
  KiHashTableDestroy(t->map);
  t->map = nullptr;
}

/* ---- the stream record ------------------------------------------------------------------------------------------ */

KtObjectStream *ks_lo_stream_create(LoKind kind, KtBoolean writing) {
  auto *s = static_cast<KtObjectStream *>(KiAllocate(sizeof(KtObjectStream)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->kind = kind;
  s->memory = kind == kLoMemory;
  s->writing = writing ? 1 : 0;
  // Big-endian is the default; KiStreamOpenMemory replaces it according to its mode flag.
  s->big_endian = 1;
  s->checksum = s->checksum_seed = lo::kChecksumSeed;
  s->checksum_on = 1;
  s->ref_counter = 1;
  s->preamble_words[0] = 3;
  s->preamble_words[1] = 1;
  s->preamble_words[2] = 1;
  // While this is set, written bytes stay in the buffer, so the preamble goes out as one piece.
  s->preamble_pending = 1;
  s->known_size = lo::kUnknownRemaining;
  s->archive_version = archive_version();
  // One stream at a time may hold this slot, and its table stays null. Any stream created while
  // the slot is taken gets a table of its own, so that the objects of two open streams do not mix.
  KtObjectStream *&first = ks_lo_first_stream();
  if (!first) {
    first = s;  // uses the types' own pointer tables
  } else {
    s->table = static_cast<LoPointerTable *>(KiAllocate(sizeof(LoPointerTable)));
    if (!s->table || ks_lo_table_init(s->table, lo::kPointerBuckets) != 0) {
      KiDeallocate(s->table);
      KiDeallocate(s);
      return nullptr;
    }
    s->owns_table = 1;
  }
  return s;
}

// Neither the buffer nor the file is released here; KiStreamClose sees to both before calling
// this.
void ks_lo_stream_destroy(KtObjectStream *s) {
  if (!s) return;
  ks_lo_deferred_drop_all(s);
  ks_lo_forget_made(s);
  KiDeallocate(s->made);
  // The two ownership flags let an internal stream pass through here without freeing the tables it
  // shares with its parent.
  if (s->owns_stored) stored_free(s->stored);
  if (s->owns_table) {
    ks_lo_table_free(s->table);
    KiDeallocate(s->table);
  }
  KtObjectStream *&first = ks_lo_first_stream();
  // The first stream worked in the types' own tables, so these are reset before the slot is given
  // up; the next stream created takes it.
  if (first == s) {
    ks_lo_obj_manager_reset_pointer_tables();
    first = nullptr;
  }
  // After this the default byte functions fail on a null stream instead of reaching the freed one.
  if (global_write_stream == s) global_write_stream = nullptr;
  if (global_read_stream == s) global_read_stream = nullptr;
  KiDeallocate(s);
}

bool ks_lo_stream_object_details(const KtObjectStream *s, KtNat32 id, KtNat32 *size, KtNat32 *version) {
  LoStored st;
  // When reading, the sizes and versions listed in the stream come before those of the registered
  // types, since the data was laid out by them. A false result leaves both outputs unset.
  if (s && !s->writing && stored_find(s->stored, id, &st)) {
    *size = st.size;
    *version = st.version;
    return true;
  }
  // A registered type the preamble does not list is read as this system writes it.
  if (KtDataObject *d = ks_lo_lookup(id)) {
    *size = d->stream_size;
    *version = d->version;
    return true;
  }
  return false;
}

/* ---- bytes ---------------------------------------------------------------------------------------------------------- */

uint64_t ks_lo_remaining(const KtObjectStream *s) {
  // Gives 0, not a wrapped difference, when the position is past the end. Handle streams, and
  // files whose size was not learned, report kUnknownRemaining.
  if (s->memory) return s->position <= s->length ? s->length - s->position : 0;
  if (s->kind == kLoFile && s->known_size != lo::kUnknownRemaining)
    return s->position <= s->known_size ? s->known_size - s->position : 0;
  return lo::kUnknownRemaining;
}

// Checks a length taken from the stream before memory is spent on it. bytes is the size of the
// block and needed is what must still be in the stream: a wide string stored in 10 bytes asks for
// 20 and 10.
bool ks_lo_may_allocate(const KtObjectStream *s, uint64_t bytes, uint64_t needed) {
  if (bytes > lo::kMaxBlock) return false;
  const uint64_t left = ks_lo_remaining(s);
  return left == lo::kUnknownRemaining || needed <= left;
}

KtStatus ks_lo_flush(KtObjectStream *s) {
  // Memory streams leave here, so their flushed stays 0 and a position is also an offset into the
  // buffer.
  if (!s || !s->writing || s->kind == kLoMemory) return 0;
  const KtNat32 n = buffered(s);
  if (n == 0) return 0;
  KtStatus st;
  if (s->kind == kLoFile)
    st = std::fwrite(s->buffer, 1, n, s->file) == n ? 0 : lo::kFail;
  else
    st = hook_write(s, s->buffer, n);
  // Bytes that could not go out are not offered again: the failure is reported.
  s->flushed = s->position;
  // The buffer is reused from its start while position goes on counting. After 300 bytes have gone
  // out and 40 more are written, position is 340, flushed 300 and buffered() 40.
  s->cursor = s->buffer;
  return st;
}

KtStatus ki_stream_write_bytes(const void *bytes, KtNat32 count, KtObjectStream *s) {
  if (!s || !s->writing) return lo::kFail;
  if (count == 0) return 0;
  if (!bytes) return lo::kFail;
  // Positions are 32-bit, so a write that would wrap the count is refused before anything changes.
  if (s->position > UINT32_MAX - count) return lo::kFail;
  if (KtStatus st = reserve(s, count)) return st;
  std::memcpy(s->cursor, bytes, count);
  s->cursor += count;
  s->position += count;
  // Bytes are held back while a record or the preamble is open, because ks_lo_patch_word and
  // ks_lo_checksum_of can reach only what is still in the buffer. Writing does not touch the
  // checksum; it is computed from the buffer on request.
  if (s->kind != kLoMemory && s->records_open == 0 && !s->preamble_pending) return ks_lo_flush(s);
  return 0;
}

KtStatus ki_stream_read_bytes(void *destination, KtNat32 count, KtObjectStream *s) {
  if (!s || s->writing) return lo::kFail;
  if (count == 0) return 0;
  if (!destination) return lo::kFail;
  if (s->position > UINT32_MAX - count) return lo::kFail;
  KtStatus st = 0;
  if (s->memory) {
    if (uint64_t(s->position) + count > s->length) return lo::kFail;  // never past the bytes it holds
    std::memcpy(destination, s->cursor, count);
    s->cursor += count;
  } else if (s->kind == kLoFile) {
    if (std::fread(destination, 1, count, s->file) != count) return lo::kFail;
  } else {
    st = hook_read(s, destination, count);
    if (st != 0) return st;
  }
  // Position and checksum move only after a complete read; each failure above returns before this.
  s->position += count;
  calc_crc(s, static_cast<const unsigned char *>(destination), count);
  return st;
}

KtStatus ks_lo_skip(KtObjectStream *s, KtNat32 count) {
  if (!s) return lo::kFail;
  if (count == 0) return 0;
  if (s->writing) return lo::kFail;
  if (s->position > UINT32_MAX - count) return lo::kFail;
  // Seeking past the end of a file can succeed, so the bounds are checked here and not left to the
  // seek. Skipped bytes do not enter the checksum.
  if (count > ks_lo_remaining(s)) return lo::kFail;
  if (s->memory) {
    s->cursor += count;
  } else if (s->kind == kLoFile) {
    if (KiFileSeek(s->file, static_cast<long>(count), KI_FILE_SEEK_CURRENT) != 0) return lo::kFail;
  } else {
    KtStatus st = hook_read(s, nullptr, count);
    if (st != 0) return st;
  }
  s->position += count;
  return 0;
}

/* ---- words, doubles, strings ------------------------------------------------------------------------------------------ */

KtStatus ks_lo_write_double(KtObjectStream *s, KtDouble v) {
  uint64_t bits;
  // Copying the bytes avoids reading a double through an integer pointer. In a big-endian stream
  // 1.0, with bits 0x3FF0000000000000, is written as 3F F0 followed by six zero bytes.
  std::memcpy(&bits, &v, 8);
  if (s->big_endian) bits = __builtin_bswap64(bits);  // the more significant half first, each half big-endian
  return ki_stream_write_bytes(&bits, 8, s);
}

KtStatus ks_lo_read_double(KtObjectStream *s, KtDouble *v) {
  uint64_t bits;
  if (KtStatus st = ki_stream_read_bytes(&bits, 8, s)) return st;
  if (s->big_endian) bits = __builtin_bswap64(bits);
  std::memcpy(v, &bits, 8);
  return 0;
}

KtStatus ks_lo_write_string(KtObjectStream *s, const char *text) {
  // A null string and an empty one stay distinct: null is the word 0, "" is the word 1 and a zero
  // byte, and "abc" is the word 4 and four bytes.
  if (!text) return ks_lo_write_word(s, 0);
  const size_t n = std::strlen(text) + 1;
  if (n > UINT32_MAX) return lo::kFail;
  KtStatus st = ks_lo_write_word(s, static_cast<KtNat32>(n));
  return st ? st : ki_stream_write_bytes(text, static_cast<KtNat32>(n), s);
}

KtStatus ks_lo_read_string(KtObjectStream *s, char **text) {
  *text = nullptr;
  KtNat32 n = 0;
  if (KtStatus st = ks_lo_read_word(s, &n)) return st;
  if (n == 0) return 0;  // a null string
  // A damaged length fails here, before any allocation. On success the caller owns the block; on
  // failure *text remains null.
  if (!ks_lo_may_allocate(s, n, n)) return lo::kFail;
  auto *t = static_cast<char *>(KiAllocate(n));
  if (!t) return lo::kNoMemory;
  KtStatus st = ki_stream_read_bytes(t, n, s);
  if (st == 0 && t[n - 1] != '\0') st = lo::kFail;  // its length counts the terminating zero
  if (st) {
    KiDeallocate(t);
    return st;
  }
  *text = t;
  return 0;
}

KtStatus ks_lo_write_wstring(KtObjectStream *s, const KtNat32 *text) {
  if (!text) return ks_lo_write_word(s, 0);
  size_t n = 0;
  while (text[n]) ++n;
  ++n;  // the terminating zero
  // The stored length counts bytes, two to a unit, and must fit in a word. The text "AB" gives the
  // word 6, then 00 41 00 42 00 00.
  if (n > UINT32_MAX / 2) return lo::kFail;
  KtStatus st = ks_lo_write_word(s, static_cast<KtNat32>(2 * n));
  // Units are big-endian whatever the stream's word order.
  for (size_t i = 0; i < n && st == 0; ++i) {
    const KtNat16 u = ki_htons(static_cast<KtNat16>(text[i] & 0xFFFFu));
    st = ki_stream_write_bytes(&u, 2, s);
  }
  return st;
}

KtStatus ks_lo_read_wstring(KtObjectStream *s, KtNat32 **text) {
  *text = nullptr;
  KtNat32 bytes = 0;
  if (KtStatus st = ks_lo_read_word(s, &bytes)) return st;
  if (bytes == 0) return 0;
  // Units are two bytes, so an odd length is invalid. An even length other than 0 means at least
  // one unit, which the check of the last unit relies on.
  if (bytes % 2) return lo::kFail;
  const uint64_t units = bytes / 2;
  if (!ks_lo_may_allocate(s, units * 4, bytes)) return lo::kFail;
  auto *t = static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(units * 4)));
  if (!t) return lo::kNoMemory;
  // The units go into the upper half of the block and are widened in place from the front.
  auto *raw = reinterpret_cast<unsigned char *>(t) + units * 2;
  KtStatus st = ki_stream_read_bytes(raw, bytes, s);
  if (st == 0) {
    // Going forward is what makes this safe: each write reaches only units already read. With 3
    // units the raw bytes start at offset 6; t[1] fills bytes 4 to 7 and covers unit 0, and t[2]
    // covers units 1 and 2 after unit 2 has been read. Going backward would destroy unread units.
    for (uint64_t i = 0; i < units; ++i) t[i] = (KtNat32{raw[2 * i]} << 8) | raw[2 * i + 1];
    if (t[units - 1] != 0) st = lo::kFail;
  }
  if (st) {
    KiDeallocate(t);
    return st;
  }
  *text = t;
  return 0;
}

KtStatus ks_lo_patch_word(KtObjectStream *s, KtNat32 at, KtNat32 v) {
  // Only a word wholly inside the buffer can be changed. With flushed at 300 and position at 340,
  // a word at 310 lies at buffer offset 10, 336 is the last place that works, and 338 is refused.
  if (at < s->flushed || uint64_t(at) + 4 > s->position || !s->buffer) return lo::kFail;
  if (s->big_endian) v = ki_htonl(v);
  std::memcpy(s->buffer + (at - s->flushed), &v, 4);
  return 0;
}

// Brings back the state a newly created stream has.
void ks_lo_checksum_restart(KtObjectStream *s) {
  s->checksum = s->checksum_seed;
  s->checksum_count = 0;
}

// Replaces the running checksum with one over the bytes from the given position to the current
// one. If that start is no longer in the buffer, the plain seed comes back, with no error.
KtNat32 ks_lo_checksum_of(KtObjectStream *s, KtNat32 from) {
  ks_lo_checksum_restart(s);
  if (from >= s->flushed && from <= s->position && s->buffer)
    calc_crc(s, s->buffer + (from - s->flushed), s->position - from);
  return s->checksum;
}

/* ---- the preamble ------------------------------------------------------------------------------------------------- */

KtStatus ks_lo_write_preamble(KtObjectStream *s) {
  KtStatus st = ki_stream_write_bytes("KiOb", 4, s);
  for (KtNat32 w : s->preamble_words) st |= ks_lo_write_word(s, w);
  for (KtInt32 w : s->preamble_table) st |= ks_lo_write_word(s, static_cast<KtNat32>(w));
  // The reader takes exactly this many triples, so the count must equal the number of types
  // visited below.
  st |= ks_lo_write_word(s, ks_lo_registry_count());
  ks_lo_each_type([&](KtDataObject *d) {
    st |= ks_lo_write_word(s, d->id);
    st |= ks_lo_write_word(s, d->version);
    st |= ks_lo_write_word(s, d->stream_size);
  });
  // Cleared even after a failure. From here on, writes outside a record go straight out again,
  // starting with the flush below.
  s->preamble_pending = 0;
  if (KI_FAILED(st)) return lo::kFail;
  return ks_lo_flush(s);
}

KtStatus ks_lo_read_preamble(KtObjectStream *s) {
  s->preamble_pending = 0;
  unsigned char magic[4];
  if (KtStatus st = ki_stream_read_bytes(magic, 4, s)) return st;
  if (std::memcmp(magic, "KiOb", 4) != 0) return lo::kFail;
  for (KtNat32 &w : s->preamble_words)
    if (KtStatus st = ks_lo_read_word(s, &w)) return st;
  for (KtInt32 &w : s->preamble_table) {
    KtNat32 v = 0;
    if (KtStatus st = ks_lo_read_word(s, &v)) return st;
    w = static_cast<KtInt32>(v);
  }
  KtNat32 n = 0;
  if (KtStatus st = ks_lo_read_word(s, &n)) return st;
  // Bounds the loop below before a damaged count can drive it.
  if (n > lo::kMaxTypeEntries) return lo::kFail;
  s->float_size = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    KtNat32 id = 0, version = 0, size = 0;
    if (ks_lo_read_word(s, &id) || ks_lo_read_word(s, &version) || ks_lo_read_word(s, &size)) return lo::kFail;
    // Noted before the version tests, so the float size is kept even from an entry that is then
    // passed over for having version 0.
    if (id == KI_DATA_OBJECT_FLOAT) s->float_size = size;
    if (version > lo::kMaxStoredVersion) return lo::kFail;
    // Version 0 is the sign of an absent entry in stored_find, so such an entry is not stored.
    if (version == 0) continue;
    if (KtStatus st = stored_put(s, id & lo::kIdMask, size, version)) return st;
  }
  return 0;
}

/* ---- streams ---------------------------------------------------------------------------------------------------------- */

KI_API KtObjectStream *KiStreamOpenFile(const char *name, KtNat32 mode) {
  const KtNat32 m = mode_of(mode);
  if (!name || (m != KI_STREAM_READ && m != KI_STREAM_WRITE)) return nullptr;
  FILE *f = KiFileOpen(name, m);
  if (!f) return nullptr;
  KtObjectStream *s = file_stream(f, m);
  if (!s) KiFileClose(f);
  return s;
}

// On success the stream takes over the file, and KiStreamClose closes it.
KI_API KtObjectStream *KiStreamFileAttach(FILE *file, KtNat32 mode) { return file_stream(file, mode); }

KI_API KtObjectStream *KiStreamOpenMemory(void *buffer, KtNat32 size, KtNat32 mode) {
  const KtNat32 m = mode_of(mode);
  if (m != KI_STREAM_READ && m != KI_STREAM_WRITE) return nullptr;
  KtObjectStream *s = ks_lo_stream_create(kLoMemory, m == KI_STREAM_WRITE);
  if (!s) return nullptr;
  s->big_endian = (mode & KI_STREAM_BIG_ENDIAN) ? 1 : 0;
  // A writer may outgrow a given buffer, which is then passed to KiReallocate, so it must come
  // from the matching allocator and its address may change; KsStreamMemoryStart gives the current
  // one.
  if (buffer) {
    s->buffer = s->cursor = static_cast<unsigned char *>(buffer);
    s->capacity = size;
    // length limits reading only; what a writer has produced is its position.
    s->length = s->writing ? 0 : size;
  } else if (s->writing) {
    // Only a writer gets a block of its own: a reader without a buffer holds no bytes,
    // and its closer, not having given one, would not free it.
    const KtNat32 n = size ? size : lo::kDefaultBuffer;
    s->buffer = s->cursor = static_cast<unsigned char *>(KiAllocate(n));
    if (!s->buffer) {
      ks_lo_stream_destroy(s);
      return nullptr;
    }
    s->capacity = n;
  }
  // The preamble's status is not reported; a reader finds it in the read status.
  const KtStatus st = s->writing ? ks_lo_write_preamble(s) : ks_lo_read_preamble(s);
  // The stream is returned even if the preamble was bad, so the caller has to look at the read
  // status. A reader without a buffer has length 0 and ends up here with a failure.
  if (!s->writing) s->read_status |= st;
  return s;
}

KI_API KtStatus KiStreamClose(KtObjectStream *s, KtBoolean free_buffer) {
  if (!s) return lo::kFail;
  // Earlier write trouble is merged into the result. The order below matters: flushing needs the
  // buffer and the open file, and the stream record goes last.
  KtStatus st = s->pending_write_status;
  if (s->writing) st |= ks_lo_flush(s);
  if (s->kind == kLoFile) st |= KiFileClose(s->file);
  // File and handle streams own the buffer their bytes wait in.
  if (s->buffer && (free_buffer || s->kind != kLoMemory)) KiDeallocate(s->buffer);
  ks_lo_stream_destroy(s);
  return st;
}

KI_API KtStatus KiStreamSkip(KtObjectStream *s, KtNat32 count) { return ks_lo_skip(s, count); }

// Built by hand and not through ks_lo_stream_create, so it never takes the first-stream slot, gets
// no table of its own and has no preamble. It inherits direction and word order from the parent.
KI_API KtObjectStream *KsStreamCreateInternal(void *buffer, KtNat32 size, KtObjectStream *parent) {
  if (!parent) return nullptr;
  auto *s = static_cast<KtObjectStream *>(KiAllocate(sizeof(KtObjectStream)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->kind = kLoMemory;
  s->memory = 1;
  s->internal = 1;
  s->writing = parent->writing;
  s->big_endian = parent->big_endian;
  s->checksum = s->checksum_seed = lo::kChecksumSeed;
  s->checksum_on = 1;
  s->known_size = lo::kUnknownRemaining;
  // Table and stored types are borrowed: their ownership flags stay 0, so closing this stream
  // leaves them to the parent, which must outlive it.
  s->table = parent->table;
  // The counter and the pending reference are copies, so the parent learns of changes only through
  // KsStreamCloseInternal; a plain KiStreamClose would lose them.
  s->ref_counter = parent->ref_counter;
  s->pending_ref = parent->pending_ref;
  s->stored = parent->stored;
  s->archive_version = parent->archive_version;
  s->float_size = parent->float_size;
  s->depth = parent->depth;  // nesting goes on counting inside
  std::memcpy(s->preamble_words, parent->preamble_words, sizeof s->preamble_words);
  if (buffer) {
    s->buffer = s->cursor = static_cast<unsigned char *>(buffer);
    s->capacity = size;
    s->length = s->writing ? 0 : size;
  } else {
    s->buffer = s->cursor = static_cast<unsigned char *>(KiAllocate(lo::kDefaultBuffer));
    if (!s->buffer) {
      KiDeallocate(s);
      return nullptr;
    }
    s->capacity = lo::kDefaultBuffer;
  }
  return s;
}

KI_API KtStatus KsStreamCloseInternal(KtObjectStream *internal, KtBoolean free_buffer, KtObjectStream *parent) {
  if (!internal || !parent) return lo::kFail;
  // Copied back before the close below frees the internal stream, so that numbering continues in
  // the parent where the inner data stopped.
  parent->ref_counter = internal->ref_counter;
  parent->pending_ref = internal->pending_ref;
  return KiStreamClose(internal, free_buffer);
}

// The bytes written or consumed so far, which for a reader is not the size of its buffer.
KI_API KtNat32 KsStreamLength(KtObjectStream *s) { return s ? s->position : 0; }

// Valid only until the next write, which may move the block. In a file or handle stream it holds
// just the bytes not yet flushed.
KI_API void *KsStreamMemoryStart(KtObjectStream *s) { return s ? s->buffer : nullptr; }

// Returns the stream just set, not the one before it. Passing null clears the default, and the
// default byte functions then fail.
KI_API KtObjectStream *KsStreamSetDefaultWrite(KtObjectStream *s) { return global_write_stream = s; }
KI_API KtObjectStream *KsStreamSetDefaultRead(KtObjectStream *s) { return global_read_stream = s; }

KI_API KtStatus KsStreamWriteDefault(KtNat32 count, const void *bytes) {
  return ki_stream_write_bytes(bytes, count, global_write_stream);
}

KI_API KtStatus KsStreamReadDefault(KtNat32 *count, void *destination) {
  // The count is only read through the pointer and not updated; a short read is a failure.
  if (!count) return lo::kFail;
  return ki_stream_read_bytes(destination, *count, global_read_stream);
}

KI_API KtStatus KiDataObjectWriteBytes(const void *bytes, KtNat32 count, KtObjectStream *s) {
  return ki_stream_write_bytes(bytes, count, s);
}

KI_API KtStatus KiDataObjectReadBytes(void *destination, KtNat32 count, KtObjectStream *s) {
  return ki_stream_read_bytes(destination, count, s);
}

/* ---- the zlib envelope ---------------------------------------------------------------------------------------------- */

KI_API KtStatus KiDataObjectCompress(const void *bytes, KtNat32 count, void **compressed, KtNat32 *length) {
  if (!compressed || !length || (!bytes && count)) return lo::kFail;
  *compressed = nullptr;
  *length = 0;
  // The larger of two bounds is used, so compress has enough room for data that does not shrink.
  // For 1000 bytes the first gives 1020 + 12 = 1032.
  const uint64_t room =
      std::max<uint64_t>(static_cast<uint64_t>(static_cast<double>(count) * 1.02) + 12, compressBound(count));
  if (room > UINT32_MAX) return lo::kFail;
  void *out = KiAllocate(static_cast<KtNat32>(room));
  if (!out) return lo::kFail;
  *compressed = out;
  uLongf n = static_cast<uLongf>(room);
  static const Bytef kNothing = 0;
  // If this fails, the block has already been handed out in *compressed while *length is 0, so the
  // caller still has to free it. kNothing gives zlib a real address when there is no input.
  if (compress(static_cast<Bytef *>(out), &n, bytes ? static_cast<const Bytef *>(bytes) : &kNothing, count) != Z_OK)
    return lo::kFail;
  *length = static_cast<KtNat32>(n);
  return 0;
}

KI_API KtStatus KiDataObjectDecompress(const void *compressed, KtNat32 length, void *destination, KtNat32 expected) {
  if (!compressed || (!destination && expected)) return lo::kFail;
  static Bytef spare = 0;
  // Both values go in as limits and come back as the bytes produced and consumed. Trailing bytes
  // after the compressed data leave in below length, which the final test rejects.
  uLongf out = expected;
  uLong in = length;
  const int r = uncompress2(destination ? static_cast<Bytef *>(destination) : &spare, &out,
                            static_cast<const Bytef *>(compressed), &in);
  // Exactly the expected bytes, from exactly the bytes given.
  return (r == Z_OK && out == expected && in == length) ? 0 : lo::kFail;
}
