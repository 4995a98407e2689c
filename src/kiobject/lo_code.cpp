// Coding one value: the type word, the size word of a variable-length type, the
// reference word with shared objects in pointer tables, deferred coding of deep
// structures, compressed records, top-level records with their checksum and the
// read status, reading ahead, reading whatever comes next, and skipping to the
// end of a stream.

#include "lo_internal.h"

namespace {

KtNat32 no_sharing(void) {
  LoContext *c = ks_lo_context();
  return c ? c->no_sharing : 0;
}

KtDataObject *desc_of(KtNat32 id) { return id >= lo::kIdArray ? ks_lo_array_desc() : ks_lo_lookup(id); }

/* ---- pointer tables ---------------------------------------------------------------------------------- */

// A writing table keeps {type id, index} in the record of an object, so that an
// object met again as another type is written in full under a new index.
KtNat32 written_index(LoPointerTable *t, void *object, KtNat32 id) {
  const auto packed = reinterpret_cast<uintptr_t>(KiHashTableExtractRecord(t->map, object));
  if (!packed || (uint64_t(packed) >> 32) != id) return 0;
  return static_cast<KtNat32>(packed);
}

KtStatus register_written(LoPointerTable *t, void *object, KtNat32 id, KtNat32 index) {
  const uint64_t packed = (uint64_t(id) << 32) | index;
  return ks_lo_table_store(t, object, reinterpret_cast<void *>(uintptr_t(packed)));
}

LoRef *read_entry(LoPointerTable *t, KtNat32 index) {
  return static_cast<LoRef *>(KiHashTableExtractRecord(t->map, reinterpret_cast<void *>(uintptr_t(index))));
}

// The record of an object read without sharing, for its record's sake alone.
LoRef *loose_entry(void *object, KtNat32 id) {
  KtFreeList records = ks_lo_ref_records();
  auto *r = static_cast<LoRef *>(records ? KiFreeListAllocate(records) : nullptr);
  if (r) *r = LoRef{object, id, 0, 0, 0, 0, 0, 1};
  return r;
}

LoRef *register_read(LoPointerTable *t, KtNat32 index, void *object, KtNat32 id) {
  KtFreeList records = ks_lo_ref_records();
  auto *r = static_cast<LoRef *>(records ? KiFreeListAllocate(records) : nullptr);
  if (!r) return nullptr;
  *r = LoRef{object, id, 0, 0, 0, 0, 0, 0};  // not failed, being read, handed, awaiting, held or loose
  if (ks_lo_table_store(t, reinterpret_cast<void *>(uintptr_t(index)), r) != 0) {
    KiFreeListDeallocate(records, r);
    return nullptr;
  }
  t->holds_refs = 1;
  return r;
}

/* ---- depth ---------------------------------------------------------------------------------------- */

struct Depth {
  KtObjectStream *s;
  KtDataObject *d;
  Depth(KtObjectStream *stream, KtDataObject *desc) : s(stream), d(desc) {
    ++s->depth;
    ++d->depth;
  }
  ~Depth() {
    --s->depth;
    --d->depth;
  }
};

KtStatus too_deep(KtObjectStream *s) { return s->depth >= lo::kMaxDepth ? lo::kFail : 0; }

/* ---- deferred coding ---------------------------------------------------------------------------------- */

KtFreeList deferral_nodes(void) {
  LoContext *c = ks_lo_context();
  return c ? c->deferral : nullptr;
}

// Puts (owner, type word, object) on the stream's deferred list, once.
KtStatus defer_value(KtObjectStream *s, KtDataObject *owner, KtDataObject *d, KtNat32 type, void *object) {
  if (LoDeferred *last = s->deferred) {
    LoDeferred *n = last;
    do {
      n = n->next;
      if (n->object == object && (n->type & lo::kIdMask) == (type & lo::kIdMask)) return 0;
    } while (n != last);
  }
  KtFreeList nodes = deferral_nodes();
  auto *n = static_cast<LoDeferred *>(nodes ? KiFreeListAllocate(nodes) : nullptr);
  if (!n) return lo::kNoMemory;
  *n = LoDeferred{owner, type, object, nullptr};
  if (LoDeferred *last = s->deferred) {
    n->next = last->next;
    last->next = n;
  } else {
    n->next = n;
  }
  s->deferred = n;
  ++d->deferred_count;
  return 0;
}

// Takes the nodes of one type off the stream's list, in the order they were put on.
LoDeferred *take_deferred(KtObjectStream *s, KtNat32 id) {
  LoDeferred *last = s->deferred;
  if (!last) return nullptr;
  LoDeferred *taken = nullptr, **tail = &taken;
  LoDeferred *kept = nullptr, *kept_first = nullptr;
  LoDeferred *n = last->next;
  for (;;) {
    LoDeferred *next = n->next;
    const bool end = n == last;
    if ((n->type & lo::kIdMask) == id) {
      *tail = n;
      tail = &n->next;
      n->next = nullptr;
    } else {
      if (kept)
        kept->next = n;
      else
        kept_first = n;
      kept = n;
    }
    if (end) break;
    n = next;
  }
  if (kept) kept->next = kept_first;
  s->deferred = kept;
  return taken;
}

// Codes (or, when `code` is false, drops) the deferred values of type d, as long
// as coding them defers more of them.
KtStatus deferred_io(KtObjectStream *s, KtDataObject *d, bool code) {
  KtFreeList nodes = deferral_nodes();
  KtStatus st = 0;
  while (LoDeferred *n = take_deferred(s, d->id)) {
    while (n) {
      LoDeferred *next = n->next;
      if (code) {
        d->deferring = 1;
        {
          Depth depth(s, d);
          st |= s->writing ? KsDataObjectWrite(n->owner, n->type, &n->object, s)
                           : KsDataObjectRead(n->owner, n->type, &n->object, s);
        }
        d->deferring = 0;
        if (KI_FAILED(st)) code = false;  // what is left is dropped
      }
      if (d->deferred_count) --d->deferred_count;
      if (nodes) KiFreeListDeallocate(nodes, n);
      n = next;
    }
  }
  return st;
}

void after_body(KtObjectStream *s, KtDataObject *d, KtStatus *st) {
  if (s->deferred && d->deferred_count && d->depth == d->defer_threshold) *st |= deferred_io(s, d, !KI_FAILED(*st));
}

/* ---- objects ------------------------------------------------------------------------------------------ */

void *allocate(KtDataObject *d) {
  if (ks_lo_is_default_allocator(d->allocator) && d->memory_size == 0) return nullptr;
  return d->allocator(d->memory_size);
}

void release(KtDataObject *d, void *object) {
  if (object && d->deallocator) d->deallocator(object);
}

/* ---- objects made by a record ------------------------------------------------------------------------------ */

// Whether the first reference to a new object goes to a holder that releases it:
// a declared reader (also when it reads a record of its own inside the record
// being read), a decoder that takes over what it reads, or an array of a counted type.
bool holder_releases(const KtObjectStream *s, const KtDataObject *owner, const KtDataObject *d) {
  if (!owner) return s->records_reading > 1;
  return owner->declared_reader || owner->takes_references || (owner == ks_lo_array_desc() && d->ref_generator);
}

void note_made(KtObjectStream *s, LoRef *entry) {
  if (s->made_count == s->made_capacity) {
    const KtNat32 grown = s->made_capacity ? 2 * s->made_capacity : 16;
    auto *m = static_cast<LoRef **>(KiReallocate(s->made, grown * KtNat32(sizeof(LoRef *))));
    if (!m) return;  // not given up again if the record fails
    s->made = m;
    s->made_capacity = grown;
  }
  s->made[s->made_count++] = entry;
}

// The record failed: the objects it made are marked failed and, where this
// module knows how they are owned, given up. Not after the body of an object met
// before was read: that object may hold some of them.
void abandon_made(KtObjectStream *s, void **top) {
  for (KtNat32 i = 0; i < s->made_count; ++i) {
    LoRef *e = s->made[i];
    if (!e->object) continue;
    e->failed = 1;
    KtDataObject *d = desc_of(e->type);
    if (s->deferred_bodies || e->held || !d || (!ks_lo_is_default_allocator(d->allocator) && !d->ref_generator))
      continue;
    if (top && *top == e->object) *top = nullptr;
    ks_lo_value_release(d->id, e->object);
    release(d, e->object);
    e->object = nullptr;
  }
}

void forget_made(KtObjectStream *s) {
  KtFreeList records = ks_lo_ref_records();
  for (KtNat32 i = 0; i < s->made_count; ++i)
    if (s->made[i]->loose && records) KiFreeListDeallocate(records, s->made[i]);
  s->made_count = 0;
  s->deferred_bodies = 0;
}

// The record of the object among those made since the `from`th, or null.
LoRef *made_since(const KtObjectStream *s, KtNat32 from, const void *object) {
  for (KtNat32 i = from; i < s->made_count; ++i)
    if (s->made[i]->object == object) return s->made[i];
  return nullptr;
}

// A record (top-level or read inside another) that fails after its body was read
// hands nothing out: a value gives up what it owns, and an object the record made for
// the caller's reference goes back to its type. Inside another record it stays when
// a plain pointer to it went to another holder meanwhile (as a body that fails gives
// its object up); the holders of a top-level one are all of its own record, given up
// with it. An object met before stays with its holders.
void hand_back(KtObjectStream *s, KtNat32 type, void *value, KtNat32 made_from) {
  const bool outermost = s->records_reading == 1;
  if (!(type & lo::kRef)) {
    ks_lo_value_release(type, value);
    return;
  }
  void **top = static_cast<void **>(value);
  KtDataObject *d = desc_of(type & lo::kIdMask);
  if (!top || !*top || !d || s->deferred_bodies) return;
  LoRef *made = made_since(s, made_from, *top);
  if (!made) return;
  made->failed = 1;
  if (made->handed && !d->ref_generator && !outermost) return;
  if (!d->ref_generator) ks_lo_value_release(d->id, *top);
  release(d, *top);
  made->object = nullptr;
  *top = nullptr;
}

// Ends the reading of a top-level record. On failure a reference handed to the
// caller is taken back (a counted one released).
KtStatus end_reading(KtObjectStream *s, KtNat32 type, void *value, KtStatus st) {
  if (--s->records_reading) return st;
  if (KI_FAILED(st)) {
    void **top = (type & lo::kRef) ? static_cast<void **>(value) : nullptr;
    abandon_made(s, top);
    if (top && *top) {
      KtDataObject *d = desc_of(type & lo::kIdMask);
      if (d && d->ref_generator && !s->deferred_bodies) release(d, *top);
      *top = nullptr;
    }
  }
  forget_made(s);
  return st;
}

/* ---- type words ---------------------------------------------------------------------------------------- */

KtStatus read_type_word(KtObjectStream *s, KtNat32 *w) {
  if (s->peeked) {
    s->peeked = 0;
    *w = s->peek_word;
    s->checksum = s->peek_checksum;
    s->checksum_count = s->peek_count;
    return 0;
  }
  return ks_lo_read_word(s, w);
}

// Bytes a value of a fixed-size type takes after its type word, by the sizes the
// stream gives its types (a composite's members carry type words of their own).
uint64_t fixed_length(const KtObjectStream *s, const KtDataObject *d, int depth = 0) {
  KtNat32 size = 0, version = 0;
  if (!ks_lo_stream_object_details(s, d->id, &size, &version)) size = d->stream_size;
  if (d->member_count == 0 || depth > 8) return size;
  uint64_t n = 0;
  for (KtNat32 i = 0; i < d->member_count; ++i)
    n += uint64_t(d->member_repeats[i]) *
         (4 + ((d->member_types[i] & lo::kRef) ? 4 : fixed_length(s, d->member_desc[i], depth + 1)));
  return n;
}

KtStatus skip_counted(KtObjectStream *s, uint64_t n) {
  if (n > UINT32_MAX) return lo::kFail;
  return ks_lo_skip(s, static_cast<KtNat32>(n));
}

// Whether a reference word of a type this reader cannot decode is followed by a
// body: a null or a back reference is not, a new object is (a new deferred one not
// yet). The stream's counter follows the writer's.
bool reference_has_body(KtObjectStream *s, KtNat32 w) {
  if (w == lo::kRefNull) return false;
  if (w == lo::kRefUnshared) return true;
  if (w & lo::kRefDeferred) {
    const KtNat32 index = w - lo::kRefDeferred;
    if (index <= s->ref_counter) return true;  // the deferred body of an object met before
    ++s->ref_counter;
    return false;
  }
  if (w <= s->ref_counter) return false;
  ++s->ref_counter;
  return true;
}

// Skips a value after its type word, knowing only its stored size.
KtStatus skip_value(KtObjectStream *s, KtNat32 size, bool reference) {
  KtStatus st = 0;
  if (size == 0 && (st = ks_lo_read_word(s, &size))) return st;
  if (reference) {
    KtNat32 w = 0;
    if ((st = ks_lo_read_word(s, &w))) return st;
    if (!reference_has_body(s, w)) return 0;
  }
  return ks_lo_skip(s, size);
}

}  // namespace

void ks_lo_forget_made(KtObjectStream *s) { forget_made(s); }

void ks_lo_deferred_drop_all(KtObjectStream *s) {
  KtFreeList nodes = deferral_nodes();
  LoDeferred *last = s->deferred;
  if (!last) return;
  LoDeferred *n = last->next;
  last->next = nullptr;
  while (n) {
    LoDeferred *next = n->next;
    if (KtDataObject *d = desc_of(n->type & lo::kIdMask))
      if (d->deferred_count) --d->deferred_count;
    if (nodes) KiFreeListDeallocate(nodes, n);
    n = next;
  }
  s->deferred = nullptr;
}

KtStatus ks_lo_read_value(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s);
namespace {
KtStatus write_value(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s);
}

/* ---- bodies ----------------------------------------------------------------------------------------------- */

KtStatus ks_lo_body_write(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s) {
  if (d->declared_writer) return d->declared_writer(value, s);
  if (d->encoder) return d->encoder(owner ? owner->id : 0, type, value, s);
  if (d->member_count && !value) return lo::kFail;
  KtStatus st = 0;
  for (KtNat32 i = 0; i < d->member_count; ++i) {
    const KtNat32 mt = d->member_types[i];
    const KtNat32 stride = (mt & lo::kRef) ? KtNat32(sizeof(void *)) : d->member_desc[i]->memory_size;
    auto *at = static_cast<unsigned char *>(value) + d->member_offsets[i];
    for (KtNat32 k = 0; k < d->member_repeats[i]; ++k) {
      st |= write_value(d, d->member_desc[i], mt, at + size_t(k) * stride, s);
      if (KI_FAILED(st)) return st;
    }
  }
  return st;
}

KtStatus ks_lo_body_read(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtNat32 version,
                         KtObjectStream *s) {
  if (d->declared_reader) return d->declared_reader(value, s);
  if (d->decoder) return d->decoder(owner ? owner->id : 0, type, value, version, s);
  if (d->member_count && !value) return lo::kFail;
  KtStatus st = 0;
  for (KtNat32 i = 0; i < d->member_count; ++i) {
    if (d->member_since[i] > version) continue;  // not in streams of that version
    const KtNat32 mt = d->member_types[i];
    const KtNat32 stride = (mt & lo::kRef) ? KtNat32(sizeof(void *)) : d->member_desc[i]->memory_size;
    auto *at = static_cast<unsigned char *>(value) + d->member_offsets[i];
    for (KtNat32 k = 0; k < d->member_repeats[i]; ++k) {
      const KtStatus m = ks_lo_read_value(d, d->member_desc[i], mt, at + size_t(k) * stride, s);
      if (KI_FAILED(m)) return st | m;
      st |= m & ~lo::kWarn;  // a member's skip is not passed on
    }
  }
  return st;
}

/* ---- writing ------------------------------------------------------------------------------------------------ */

KtStatus ks_lo_raw_write(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s,
                         bool top) {
  const bool variable = d->stream_size == 0;
  // The common case first: a plain value of a fixed size.
  if (!variable && !(type & lo::kRef)) {
    if (KtStatus st = too_deep(s)) return st;
    KtStatus st;
    {
      Depth depth(s, d);
      st = ks_lo_body_write(owner, d, type, value, s);
    }
    if (KI_FAILED(st)) ki::diagnostic(st, 1306, KI_MODULE_OBJECT, d->id);
    after_body(s, d, &st);
    return st;
  }
  const bool reference = (type & lo::kRef) != 0;
  constexpr KtNat32 kNone = UINT32_MAX;
  KtNat32 size_at = kNone;
  KtStatus st = 0;
  if (variable && top) {
    size_at = s->position;
    if ((st = ks_lo_write_word(s, reference ? 4 : 0))) return st;
  }
  void *object = value;
  if (reference) {
    if (!value) return lo::kFail;
    void *ptr = *static_cast<void **>(value);
    if (!ptr) return ks_lo_write_word(s, lo::kRefNull);
    if (!(d->flags & lo::kFlagNoRefWord)) {
      LoPointerTable *t = ks_lo_table_for(s, d);
      if (KtNat32 found = written_index(t, ptr, d->id)) {
        if (!d->deferring) return ks_lo_write_word(s, found);  // a back reference
        d->deferring = 0;
        st = ks_lo_write_word(s, found + lo::kRefDeferred);
      } else if (no_sharing()) {
        st = ks_lo_write_word(s, lo::kRefUnshared);
      } else {
        if (s->ref_counter >= lo::kRefDeferred - 1) return lo::kFail;
        const KtNat32 n = ++s->ref_counter;
        if ((st = register_written(t, ptr, d->id, n))) return st;
        if ((d->flags & lo::kFlagDeferrable) && !(d->flags & lo::kFlagSelfCreating) && d->depth > d->defer_threshold) {
          if ((st = ks_lo_write_word(s, n + lo::kRefDeferred))) return st;
          return defer_value(s, owner, d, type, ptr);
        }
        st = ks_lo_write_word(s, n);
      }
      if (st) return st;
    }
    object = ptr;
  }
  if (variable && !top) {
    size_at = s->position;
    if ((st = ks_lo_write_word(s, 0))) return st;
  }
  if ((st = too_deep(s))) return st;
  const KtNat32 body_start = s->position;
  {
    Depth depth(s, d);
    st = ks_lo_body_write(owner, d, type, object, s);
  }
  if (KI_FAILED(st)) ki::diagnostic(st, 1306, KI_MODULE_OBJECT, d->id);
  after_body(s, d, &st);
  if (size_at != kNone) st |= ks_lo_patch_word(s, size_at, s->position - body_start);
  return st;
}

namespace {

// One value with its type word, its type known.
KtStatus write_value(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s) {
  const KtNat32 plain = type & ~lo::kCompressed;
  if ((type & lo::kCompressed) && !s->compression_sub) {
    if (KtObjectStream *sub = KsStreamCreateInternal(nullptr, 0, s)) {
      sub->compression_sub = 1;
      KtStatus st = ks_lo_raw_write(owner, d, plain, value, sub, true);
      if (KI_FAILED(st)) {
        // Objects the attempt registered are not in this stream: no second attempt.
        KsStreamCloseInternal(sub, 1, s);
        return st;
      }
      void *packed = nullptr;
      KtNat32 packed_length = 0;
      KtStatus cs = KiDataObjectCompress(sub->buffer, sub->position, &packed, &packed_length);
      if (!KI_FAILED(cs)) {
        const KtNat32 word = d == ks_lo_array_desc() ? (lo::kIdArray | (plain & lo::kRef)) : plain;
        cs = ks_lo_write_word(s, word | lo::kCompressed);
        cs |= ks_lo_write_word(s, packed_length);
        cs |= ks_lo_write_word(s, sub->position);
        cs |= ki_stream_write_bytes(packed, packed_length, s);
      }
      KiDeallocate(packed);
      KsStreamCloseInternal(sub, 1, s);
      return KI_FAILED(cs) ? cs : st | cs;
    }
  }
  // An array's type word names the array type; its elements' type is in its body.
  const KtNat32 word = d == ks_lo_array_desc() ? (lo::kIdArray | (plain & lo::kRef)) : plain;
  if (KtStatus st = ks_lo_write_word(s, word)) return st;
  return ks_lo_raw_write(owner, d, plain, value, s, true);
}

}  // namespace

KI_API KtStatus KsDataObjectWrite(KtDataObject *owner, KtNat32 type, void *value, KtObjectStream *s) {
  if (!s || !s->writing) return lo::kFail;
  KtDataObject *d = desc_of(type & lo::kIdMask);
  return d ? write_value(owner, d, type, value, s) : lo::kFail;
}

/* ---- reading ------------------------------------------------------------------------------------------------ */

KtStatus ks_lo_raw_read(KtDataObject *owner, KtDataObject *d, KtNat32 type, bool top, KtNat32 size, KtNat32 version,
                        void *value, KtObjectStream *s) {
  // The common case first: a plain value of a fixed size (an atom or a composite).
  if (!(type & lo::kRef) && size != 0 && !d->ignored) {
    if (KtStatus st = too_deep(s)) return st;
    const KtNat32 body_start = s->position;
    KtStatus st;
    {
      Depth depth(s, d);
      st = ks_lo_body_read(owner, d, type, value, version, s);
    }
    after_body(s, d, &st);
    if (KI_FAILED(st)) {
      ks_lo_value_release(type, value);
      if (st & ~lo::kWarn) ki::diagnostic(st, 1210, KI_MODULE_OBJECT, d->id);
      return st;
    }
    // A newer writer may have stored more of it than this reader knows.
    const KtNat32 consumed = s->position - body_start;
    if ((st & lo::kWarn) || consumed < size) {
      if (consumed < size) {
        if (KtStatus k = ks_lo_skip(s, size - consumed)) {
          ks_lo_value_release(type, value);
          return k;
        }
      }
      st |= lo::kWarn;
    }
    return st;
  }
  const bool variable = size == 0;
  const bool reference = (type & lo::kRef) != 0;
  bool have_size = !variable;
  KtStatus st = 0;
  if (variable && top) {
    if ((st = ks_lo_read_word(s, &size))) return st;
    have_size = true;
  }
  void *object = value;
  void **slot = static_cast<void **>(value);
  LoRef *entry = nullptr;
  bool created = false, self_creating = false;
  KtNat32 w = 0;
  if (reference) {
    if (!value) return lo::kFail;
    if (d->flags & lo::kFlagNoRefWord) {
      // Always a new object in full.
      if (!(object = allocate(d))) return d->memory_size ? lo::kNoMemory : lo::kFail;
      *slot = object;
      created = true;
    } else {
      if ((st = ks_lo_read_word(s, &w))) return st;
      if (w == lo::kRefNull) {
        *slot = nullptr;
        return 0;
      }
      bool deferred = false;
      if (w >= lo::kRefDeferred && w != lo::kRefUnshared) {
        // Only values that may be deferred are; never one that makes itself.
        if (!(d->flags & lo::kFlagDeferrable) || (d->flags & lo::kFlagSelfCreating)) return lo::kFail;
        deferred = true;
        w -= lo::kRefDeferred;
      }
      if (w == 0) return lo::kFail;  // no index is 0
      d->last_was_existing = 0;
      LoPointerTable *t = ks_lo_table_for(s, d);
      entry = w != lo::kRefUnshared ? read_entry(t, w) : nullptr;
      if (entry) {
        // A back reference names an object read before, of this very type.
        if (entry->failed || entry->type != d->id) return lo::kFail;
        d->last_was_existing = 1;
        if (!deferred) {
          void *o = entry->object;
          if (d->ref_generator && o) o = d->ref_generator(o);
          *slot = o;
          if (entry->reading) ++entry->handed;
          return 0;
        }
        // The deferred body of an object met before, once.
        if (!entry->awaiting) return lo::kFail;
        entry->awaiting = 0;
        ++s->deferred_bodies;
        object = *slot = entry->object;
      } else if (d->ignored) {
        *slot = nullptr;
        if (!variable) return skip_counted(s, fixed_length(s, d));
        if (!have_size && (st = ks_lo_read_word(s, &size))) return st;
        return ks_lo_skip(s, size);
      } else if (d->flags & lo::kFlagSelfCreating) {
        s->pending_ref = w;
        self_creating = true;
      } else {
        if (!(object = allocate(d))) return d->memory_size || !ks_lo_is_default_allocator(d->allocator) ? lo::kNoMemory : lo::kFail;
        if (w != lo::kRefUnshared) {
          ++s->ref_counter;
          entry = register_read(t, w, object, d->id);
        } else {
          entry = loose_entry(object, d->id);
        }
        if (!entry) {
          release(d, object);
          return lo::kNoMemory;
        }
        entry->held = holder_releases(s, owner, d);
        note_made(s, entry);
        created = true;
        *slot = object;
        if (deferred) {
          if (!entry) return lo::kFail;
          entry->awaiting = 1;
          return defer_value(s, owner, d, type, object);
        }
      }
    }
  }
  if (variable && !top) {
    if ((st = ks_lo_read_word(s, &size))) return st;
    have_size = true;
  }
  if (d->ignored) {
    if (reference) *slot = nullptr;
    if (created && !entry) release(d, object);
    return skip_counted(s, variable ? size : fixed_length(s, d));
  }
  // A value that fails is not handed out with what it owns: a read body may
  // already hold strings or arrays (a body that failed has let go of its own).
  auto fail = [&](KtStatus status) {
    const KtNat32 plain = type & ~lo::kRef;
    if (!reference) ks_lo_value_release(type, value);
    if (entry) {
      entry->failed = 1;
      entry->reading = 0;
      // The object is given up unless a plain pointer to it was handed to another
      // holder; holders of a counted type took references of their own.
      if (created && (entry->handed == 0 || d->ref_generator)) {
        ks_lo_value_release(plain, object);
        release(d, object);
        entry->object = nullptr;
        *slot = nullptr;
      }
    } else if (created) {
      ks_lo_value_release(plain, object);
      release(d, object);
      *slot = nullptr;
    }
    if (status & ~lo::kWarn) ki::diagnostic(status, 1210, KI_MODULE_OBJECT, d->id);
    return status;
  };
  if ((st = too_deep(s))) return fail(st);
  const KtNat32 body_start = s->position;
  if (entry) entry->reading = 1;
  {
    Depth depth(s, d);
    st = ks_lo_body_read(owner, d, type, object, version, s);
  }
  if (entry) entry->reading = 0;
  after_body(s, d, &st);
  if (KI_FAILED(st)) return fail(st);
  if (self_creating && w != lo::kRefUnshared) {
    ++s->ref_counter;
    LoRef *made = register_read(ks_lo_table_for(s, d), w, *slot, d->id);
    if (!made) return fail(lo::kNoMemory);
    made->held = holder_releases(s, owner, d);
    note_made(s, made);
  }
  // A newer writer may have written more than this reader knows.
  if (have_size) {
    const KtNat32 consumed = s->position - body_start;
    if (consumed > size) {
      if (variable) return fail(lo::kFail);  // the body ran past its own size
    } else if ((st & lo::kWarn) || consumed < size) {
      const KtStatus k = ks_lo_skip(s, size - consumed);
      if (k) return fail(k);
      st |= lo::kWarn;
    }
  }
  return st;
}

namespace {

// Reads a compressed record's lengths and bytes and the value from them.
KtStatus read_compressed(KtDataObject *owner, KtDataObject *d, KtNat32 type, KtNat32 size, KtNat32 version,
                         void *value, KtObjectStream *s) {
  if (s->compression_sub) return lo::kFail;  // never written inside a compressed record
  KtNat32 packed_length = 0, length = 0;
  KtStatus st = ks_lo_read_word(s, &packed_length);
  if (!st) st = ks_lo_read_word(s, &length);
  if (st) return st;
  if (!ks_lo_may_allocate(s, packed_length, packed_length) || length > lo::kMaxBlock ||
      uint64_t(length) > uint64_t(packed_length) * lo::kMaxInflation + 64)
    return lo::kFail;
  void *packed = KiAllocate(packed_length ? packed_length : 1);
  void *bytes = KiAllocate(length ? length : 1);
  if (!packed || !bytes) {
    KiDeallocate(packed);
    KiDeallocate(bytes);
    return lo::kNoMemory;
  }
  st = ki_stream_read_bytes(packed, packed_length, s);
  if (!st) st = KiDataObjectDecompress(packed, packed_length, bytes, length);
  KiDeallocate(packed);
  if (st) {
    KiDeallocate(bytes);
    return st;
  }
  KtObjectStream *sub = KsStreamCreateInternal(bytes, length, s);
  if (!sub) {
    KiDeallocate(bytes);
    return lo::kNoMemory;
  }
  sub->compression_sub = 1;
  st = ks_lo_raw_read(owner, d, type, true, size, version, value, sub);
  KsStreamCloseInternal(sub, 1, s);
  return st;
}

// The stored type details the reader uses; false for a type the stream's
// preamble does not list and this system does not know.
bool stored_details(const KtObjectStream *s, KtNat32 id, KtNat32 *size, KtNat32 *version) {
  return ks_lo_stream_object_details(s, id, size, version);
}

}  // namespace

namespace {

// The stream size and version a reading stream gives a registered type.
inline void read_details(const KtObjectStream *s, const KtDataObject *d, KtNat32 *size, KtNat32 *version) {
  if (s->stored) {
    if (d->id < kLoStoredDirect) {
      const LoStored &e = s->stored->direct[d->id];
      if (e.version) {
        *size = e.size;
        *version = e.version;
        return;
      }
    } else if (ks_lo_stream_object_details(s, d->id, size, version)) {
      return;
    }
  }
  *size = d->stream_size;
  *version = d->version;
}

}  // namespace

// One value with its type word; d is its type (null for a type this reader lacks).
KtStatus ks_lo_read_value(KtDataObject *owner, KtDataObject *d, KtNat32 type, void *value, KtObjectStream *s) {
  const KtNat32 id = type & lo::kIdMask;
  const KtNat32 expected = d ? ((id >= lo::kIdArray ? lo::kIdArray : id) | (type & lo::kRef)) : (type & ~lo::kCompressed);
  KtNat32 size = 0, version = 0;
  bool known = true;
  if (d)
    read_details(s, d, &size, &version);
  else
    known = stored_details(s, id, &size, &version);
  KtNat32 got = 0;
  if (!d) {
    if (!known) return lo::kFail;
    KtStatus st = read_type_word(s, &got);
    if (st) return st;
    if ((got & ~lo::kCompressed) != expected) return lo::kFail;
    st = skip_value(s, size, (got & lo::kRef) != 0);
    return st ? st : lo::kWarn;
  }
  if (KtStatus st = read_type_word(s, &got)) return st;
  const bool compressed = (got & lo::kCompressed) != 0;
  if ((got & ~lo::kCompressed) != expected) return lo::kFail;
  const KtNat32 plain = type & ~lo::kCompressed;
  if (compressed) return read_compressed(owner, d, plain, size, version, value, s);
  return ks_lo_raw_read(owner, d, plain, true, size, version, value, s);
}

KI_API KtStatus KsDataObjectRead(KtDataObject *owner, KtNat32 type, void *value, KtObjectStream *s) {
  if (!s || s->writing) return lo::kFail;
  return ks_lo_read_value(owner, desc_of(type & lo::kIdMask), type, value, s);
}

/* ---- top-level records ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiDataObjectWrite(KtNat32 type, void *value, KtObjectStream *s) {
  if (!s || !s->writing) return lo::kFail;
  KtDataObject *d = desc_of(type & lo::kIdMask);
  if (!d) return lo::kFail;
  const LoCoding coding(s);
  ++s->records_open;
  s->record_start = s->position;
  KtStatus st = KsDataObjectWrite(d, type, value, s);
  // The checksum covers the bytes from the start of the last record begun.
  const KtNat32 sum = ks_lo_checksum_of(s, s->record_start);
  st |= ks_lo_write_word(s, sum);
  if (--s->records_open == 0) st |= ks_lo_flush(s);
  return st;
}

namespace {

// Ends a top-level record: the checksum word and the read status.
KtStatus end_record(KtObjectStream *s, KtDataObject *d, KtStatus st) {
  const KtNat32 kept = s->checksum;
  KtNat32 word = 0;
  const KtStatus ws = ks_lo_read_word(s, &word);
  KtStatus all = st | ws;
  if (all & lo::kWarn) {
    s->read_status |= all;
    return all & ~lo::kWarn;
  }
  // After a skip the sums no longer agree: skipped bytes are not summed.
  if (!ws && !(s->read_status & lo::kWarn) && kept != word && !d->ignored) all |= lo::kFail;
  s->read_status |= all;
  return all;
}

}  // namespace

KI_API KtStatus KiDataObjectRead(KtNat32 type, void *value, KtObjectStream *s) {
  if (!s || s->writing) return lo::kFail;
  KtDataObject *d = desc_of(type & lo::kIdMask);
  if (!d) return lo::kFail;
  const LoCoding coding(s);
  ks_lo_checksum_restart(s);
  ++s->records_reading;
  const KtNat32 made_from = s->made_count;
  // A top-level value has no owner: its first reference is the caller's.
  const KtStatus st = KsDataObjectRead(nullptr, type, value, s);
  if (KI_FAILED(st) && !(st & lo::kWarn)) return end_reading(s, type, value, st);
  const KtStatus all = end_record(s, d, st);
  if (KI_FAILED(all) && !KI_FAILED(st)) hand_back(s, type, value, made_from);
  return end_reading(s, type, value, all);
}

KI_API KtStatus KiDataObjectGetNextType(KtNat32 *type, KtObjectStream *s) {
  if (!type || !s || s->writing) return lo::kFail;
  if (!s->peeked) {
    ks_lo_checksum_restart(s);
    KtNat32 w = 0;
    if (KtStatus st = ks_lo_read_word(s, &w)) return st;
    s->peeked = 1;
    s->peek_word = w;
    s->peek_checksum = s->checksum;
    s->peek_count = s->checksum_count;
  }
  *type = s->peek_word & ~lo::kCompressed;
  return 0;
}

KI_API KtStatus KiDataObjectReadAny(KtNat32 *type, void **value, KtObjectStream *s) {
  if (!type || !value || !s || s->writing) return lo::kFail;
  *value = nullptr;
  ks_lo_checksum_restart(s);
  KtNat32 w = 0;
  KtStatus st = KiDataObjectGetNextType(&w, s);
  if (st) return st;
  const KtNat32 id = w & lo::kIdMask;
  *type = w;
  KtDataObject *d = desc_of(id);
  if (!d) {
    KtNat32 size = 0, version = 0, got = 0;
    read_type_word(s, &got);
    if (!stored_details(s, id, &size, &version)) {
      s->read_status = lo::kFail;
      return lo::kFail;
    }
    st = skip_value(s, size, (w & lo::kRef) != 0);
    if (!st) st = ks_lo_skip(s, 4);  // the checksum word
    st |= lo::kWarn;
    s->read_status |= st;
    return st;
  }
  void *buffer = nullptr;
  void *target = value;
  if (!(w & lo::kRef) && !d->ignored) {
    buffer = allocate(d);
    if (buffer) {
      target = buffer;
    } else if (!ks_lo_is_default_allocator(d->allocator)) {
      return lo::kNoMemory;
    } else if (d->memory_size || (id != KI_DATA_OBJECT_STRING && id != KI_DATA_OBJECT_WSTRING &&
                                  !(d->flags & lo::kFlagSelfCreating))) {
      // Only a pointer fits the caller's place: other values need a buffer.
      return d->memory_size ? lo::kNoMemory : lo::kFail;
    }
  }
  const LoCoding coding(s);
  ++s->records_reading;
  const KtNat32 made_from = s->made_count;
  st = KsDataObjectRead(nullptr, w, target, s);
  if (KI_FAILED(st) && !(st & lo::kWarn)) {
    release(d, buffer);
    return end_reading(s, w, target, st);
  }
  const KtStatus body = st;
  st = end_record(s, d, st);
  if (KI_FAILED(st)) {
    if (!KI_FAILED(body)) hand_back(s, w, target, made_from);
    release(d, buffer);
    return end_reading(s, w, target, st);
  }
  if (buffer) *value = buffer;
  return end_reading(s, w, target, st);
}

KI_API KtNat32 KiDataObjectGetVersion(KtObjectStream *s, KtNat32 id) {
  KtNat32 size = 0, version = 0;
  if (!s) return 0;
  if (s->writing) {
    KtDataObject *d = desc_of(id);
    return d ? d->version : 0;
  }
  return ks_lo_stream_object_details(s, id >= lo::kIdArray ? lo::kIdArray : id, &size, &version) ? version : 0;
}

KI_API KtStatus KiDataObjectDeallocateArray(KtDataObjectArray *array) {
  if (!array) return 0;
  KtDataObject *d = ks_lo_array_desc();
  if (!d || !d->deallocator) return 0x40000022u;
  if (array->data) d->deallocator(array->data);
  std::memset(array, 0, sizeof *array);
  return 0;
}

/* ---- skipping to the end ----------------------------------------------------------------------------------------- */

KtStatus ks_lo_skip_to_eof(KtObjectStream *s) {
  if (!s || s->writing || s->read_status == lo::kFail) return lo::kFail;
  KtStatus st = 0;
  for (;;) {
    KtNat32 w = 0;
    if (KtStatus r = read_type_word(s, &w)) return st | r;
    const KtNat32 id = w & lo::kIdMask;
    KtNat32 size = 0, version = 0;
    const bool known = stored_details(s, id >= lo::kIdArray ? lo::kIdArray : id, &size, &version);
    KtDataObject *d = desc_of(id);
    if (id == KI_DATA_OBJECT_END && d) {
      // The end marker is a plain value: never written by reference or compressed.
      if (w != KI_DATA_OBJECT_END) return st | lo::kFail;
      KtNat32 zero = 0;
      ks_lo_checksum_restart(s);
      KtStatus r = ks_lo_raw_read(d, d, w, true, size, version, &zero, s);
      KtNat32 sum = 0;
      if (!r) r = ks_lo_read_word(s, &sum);
      if (!r) s->end_seen = 1;
      return st | r;
    }
    if (!known) return st | lo::kFail;
    KtStatus r;
    if (w & lo::kCompressed) {
      KtNat32 packed_length = 0, length = 0;
      r = ks_lo_read_word(s, &packed_length);
      if (!r) r = ks_lo_read_word(s, &length);
      if (!r) r = ks_lo_skip(s, packed_length);
    } else if (!d) {
      r = skip_value(s, size, (w & lo::kRef) != 0);
      st |= lo::kWarn;
    } else if (size == 0 || ((w & lo::kRef) && !(d->flags & lo::kFlagNoRefWord))) {
      const uint64_t body = size ? fixed_length(s, d) : 0;
      r = body > UINT32_MAX ? lo::kFail
                            : skip_value(s, static_cast<KtNat32>(body), (w & lo::kRef) && !(d->flags & lo::kFlagNoRefWord));
    } else {
      r = skip_counted(s, fixed_length(s, d));
    }
    if (!r) r = ks_lo_skip(s, 4);  // the checksum word
    if (r) return st | r;
  }
}
