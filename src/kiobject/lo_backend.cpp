// The object-stream back end of the object I/O manager: handle streams keyed by
// the caller's handle, objects written and read as one top-level record each, the
// preamble written before the first object and the end marker at close, and the
// version, declaration and function queries.

#include <cstdio>

#include "lo_internal.h"

namespace {

KtHashTable handles(void) {
  LoContext *c = ks_lo_context();
  return c ? c->handles : nullptr;
}

KtObjectStream *stream_of(void *handle) {
  KtHashTable t = handles();
  return (t && handle) ? static_cast<KtObjectStream *>(KiHashTableExtractRecord(t, handle)) : nullptr;
}

// A closed handle's record holds no stream; once no handle is open the records go,
// so that the table does not keep one for every handle ever opened.
void forget(void *handle) {
  KtHashTable t = handles();
  if (!t) return;
  KiHashTableStoreRecord(t, handle, nullptr);
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t, &key, &value); more; more = KiHashTableGetNext(t, &key, &value))
    if (value) return;
  KiHashTableReset(&t, lo::kHandleBuckets);  // as large as it is: the table stays, emptied
}

KtDataObject *desc_of(KtNat32 id) { return id >= lo::kIdArray ? ks_lo_array_desc() : ks_lo_lookup(id); }

// Object types whose value sits in the record itself: the atoms, the
// single-precision one among them.
bool immediate(KtNat32 id) {
  return (id >= 1 && id <= 5) || id == KI_DATA_OBJECT_SINGLE || (id >= 10 && id <= 21);
}

// Object types always written as shared references.
bool by_reference(KtNat32 id) {
  switch (id) {
    case KI_DATA_OBJECT_SHADER:
    case KI_DATA_OBJECT_MATERIAL:
    case KI_DATA_OBJECT_VIEW:
    case KI_DATA_OBJECT_GEOMETRY:
    case KI_DATA_OBJECT_PRIM_LIST:
    case KI_DATA_OBJECT_IMAGE:
    case 0xF0001u:  // the transform type the transform module declares
      return true;
    default: return false;
  }
}

KtStatus write_object(KtObjectStream *s, _lob_struct *record) {
  const KtNat32 id = record->type & lo::kIdMask;
  KtDataObject *d = desc_of(id);
  if (!d) return lo::kFail;
  KtNat32 zero = 0;
  if (id == KI_OBJECT_TYPE_END) return KiDataObjectWrite(KI_DATA_OBJECT_END, &zero, s);
  void *area = &record->value;
  if (d->write_callback) d->write_callback(immediate(id) ? area : record->value.ptr);
  switch (id) {
    case 1: return KiDataObjectWrite(KI_DATA_OBJECT_INT32, area, s);
    case 2:
    case 3: return KiDataObjectWrite(KI_DATA_OBJECT_NAT32, area, s);
    case 4: return KiDataObjectWrite(KI_DATA_OBJECT_FLOAT, area, s);
    case 5: return KiDataObjectWrite(KI_DATA_OBJECT_DOUBLE, area, s);
    case 6:
    case 7: return KiDataObjectWrite(id, record->value.ptr, s);
    default: break;
  }
  if (immediate(id)) return KiDataObjectWrite(id, area, s);
  if (by_reference(id) || record->by_reference) return KiDataObjectWrite(id | lo::kRef, &record->value.ptr, s);
  return KiDataObjectWrite(id, record->value.ptr, s);
}

// Fills the record from a value read: immediate values are copied in and their
// buffer freed, everything else is handed over as its pointer.
void set_data(KtObjectStream *s, _lob_struct *record, KtNat32 type, void *value) {
  const KtNat32 id = type & lo::kIdMask;
  KtDataObject *d = desc_of(id);
  record->type = id;
  if (id == 2 || id == 3) record->type = 2;
  if (id == KI_OBJECT_TYPE_END) {
    if (d) d->deallocator(value);
    record->value.ptr = nullptr;
    s->end_seen = 1;
    return;
  }
  if (immediate(id) && !(type & lo::kRef)) {
    const KtNat32 n = d->memory_size < KI_OBJECT_VALUE_SIZE ? d->memory_size : KI_OBJECT_VALUE_SIZE;
    std::memset(&record->value, 0, sizeof record->value);
    if (value) std::memcpy(&record->value, value, n);
    d->deallocator(value);
  } else {
    record->value.ptr = value;
  }
  if (d && d->read_callback) d->read_callback(immediate(id) ? static_cast<void *>(&record->value) : record->value.ptr);
}

}  // namespace

KI_API KtObjectStream *KiStreamGet(void *handle) { return stream_of(handle); }

KtStatus ks_lo_object_open(void *handle, KtNat32 mode) {
  KtHashTable t = handles();
  const KtNat32 m = mode & 0xFu;
  if (!handle || !t || (m != KI_STREAM_READ && m != KI_STREAM_WRITE)) return lo::kFail;
  // One stream per handle: a handle already open is not taken again.
  if (stream_of(handle)) return lo::kFail;
  KtObjectStream *s = ks_lo_stream_create(kLoHandle, m == KI_STREAM_WRITE);
  if (!s) return lo::kFail;
  s->user_handle = handle;
  if (!s->writing) {
    const KtStatus st = ks_lo_read_preamble(s);
    s->read_status |= st;
    if (KI_FAILED(st)) {
      ks_lo_stream_destroy(s);
      return st;
    }
  }
  if (KtStatus st = KiHashTableStoreRecord(t, handle, s)) {
    ks_lo_stream_destroy(s);
    return st;
  }
  return 0;
}

KtStatus ks_lo_object_write_api(void *handle, _lob_struct *record) {
  KtObjectStream *s = stream_of(handle);
  if (!s || !s->writing || !record || !desc_of(record->type & lo::kIdMask)) return lo::kFail;
  if (s->preamble_pending)
    if (KtStatus st = ks_lo_write_preamble(s)) return st;
  return write_object(s, record);
}

KtStatus ks_lo_object_read_api(void *handle, _lob_struct *record) {
  KtObjectStream *s = stream_of(handle);
  if (!s || s->writing || !record) return lo::kFail;
  KtNat32 type = 0;
  void *value = nullptr;
  KtStatus st;
  do {
    KtNat32 next = 0;
    if ((st = KiDataObjectGetNextType(&next, s))) return st;
    // Values the record holds itself are never written by reference.
    const KtNat32 id = next & lo::kIdMask;
    if ((next & lo::kRef) && (immediate(id) || id == KI_OBJECT_TYPE_END || id == KI_DATA_OBJECT_STRING ||
                              id == KI_DATA_OBJECT_WSTRING))
      return lo::kFail;
    st = KiDataObjectReadAny(&type, &value, s);  // records of types this reader lacks are skipped
  } while (st == lo::kWarn);
  if (KI_FAILED(st)) return st;
  set_data(s, record, type, value);
  return st;
}

KtStatus ks_lo_object_read_specific(void *handle, KtNat32 type, _lob_struct *record) {
  KtObjectStream *s = stream_of(handle);
  if (!s || s->writing || !record || !desc_of(type & lo::kIdMask)) return lo::kFail;
  KtNat32 next = 0;
  if (KtStatus st = KiDataObjectGetNextType(&next, s)) return st;
  if ((next & lo::kIdMask) != (type & lo::kIdMask)) return lo::kFail;  // nothing consumed
  const KtStatus st = ks_lo_object_read_api(handle, record);
  if (KI_FAILED(st)) return st;
  record->type = type & lo::kIdMask;
  return 0;
}

KtStatus ks_lo_object_get_next_object_type(void *handle, KtNat32 *type) {
  if (!type) return lo::kFail;
  *type = 0;
  KtObjectStream *s = stream_of(handle);
  if (!s) return lo::kFail;
  KtNat32 next = 0;
  KtStatus st = KiDataObjectGetNextType(&next, s);
  if (!st) *type = next & lo::kIdMask;
  return st;
}

KtStatus ks_lo_object_close(void *handle) {
  KtObjectStream *s = stream_of(handle);
  if (!s) return lo::kFail;
  KtStatus st = 0;
  if (s->writing) {
    if (s->preamble_pending) st |= ks_lo_write_preamble(s);
    _lob_struct end;
    std::memset(&end, 0, sizeof end);
    end.type = KI_OBJECT_TYPE_END;
    st |= write_object(s, &end);
  } else if (!s->end_seen) {
    st |= ks_lo_skip_to_eof(s);
  }
  forget(handle);
  st |= KiStreamClose(s, 1);
  return st;
}

void ks_lo_backend_close_all(void) {
  KtHashTable t = handles();
  if (!t) return;
  void *key = nullptr, *value = nullptr;
  // Closing changes the table: take one stream at a time.
  for (;;) {
    KtObjectStream *s = nullptr;
    for (KtBoolean more = KiHashTableGetFirst(t, &key, &value); more; more = KiHashTableGetNext(t, &key, &value))
      if (value) {
        s = static_cast<KtObjectStream *>(value);
        break;
      }
    if (!s) return;
    forget(key);
    KiStreamClose(s, 1);
  }
}

KtNat32 ks_lo_object_get_version(void *handle, KtNat32 type) {
  KtObjectStream *s = stream_of(handle);
  if (!s || !desc_of(type & lo::kIdMask)) return 0;
  return KiDataObjectGetVersion(s, type & lo::kIdMask);
}

KtStatus ks_lo_object_set_version(KtNat32 type, KtNat32 version) {
  KtDataObject *d = desc_of(type & lo::kIdMask);
  if (!d) return lo::kFail;
  if (version > lo::kMaxStoredVersion) return lo::kBadArg;  // no reader would take it
  d->version = version;
  return 0;
}

KtStatus ks_lo_object_declare(KtNat32 type, KtNat32 version, KtDataObjectWriter writer, KtDataObjectReader reader,
                              KtDataObjectAllocator allocator, KtDataObjectDeallocator deallocator) {
  if (!writer || !reader) return lo::kFail;
  const KtNat32 id = type & lo::kIdMask;
  const KtStatus st = KiDataObjectCreate(id, version, 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (KtDataObject *d = desc_of(id)) {
    d->declared_writer = writer;
    d->declared_reader = reader;
    KiDataObjectSetAllocator(id, allocator);
    KiDataObjectSetDeallocator(id, deallocator);
  }
  return st;
}

KtStatus ks_lo_object_set_func(KtNat32 type, KtNat32 kind, KtFunc function) {
  KtDataObject *d = desc_of(type & lo::kIdMask);
  if (!d) return lo::kFail;
  switch (kind) {
    case KI_OBJECT_FUNC_WRITER:
      if (!function) return lo::kFail;
      d->declared_writer = reinterpret_cast<KtDataObjectWriter>(function);
      return 0;
    case KI_OBJECT_FUNC_READER:
      if (!function) return lo::kFail;
      d->declared_reader = reinterpret_cast<KtDataObjectReader>(function);
      return 0;
    case KI_OBJECT_FUNC_ALLOCATOR:
      return KiDataObjectSetAllocator(d->id, reinterpret_cast<KtDataObjectAllocator>(function));
    case KI_OBJECT_FUNC_DEALLOCATOR:
      return KiDataObjectSetDeallocator(d->id, reinterpret_cast<KtDataObjectDeallocator>(function));
    case KI_OBJECT_FUNC_REF_GENERATOR:
      d->ref_generator = reinterpret_cast<KtDataObjectRefGenerator>(function);
      return 0;
    case KI_OBJECT_FUNC_READ_CALLBACK:
      d->read_callback = reinterpret_cast<KtDataObjectCallBack>(function);
      return 0;
    case KI_OBJECT_FUNC_WRITE_CALLBACK:
      d->write_callback = reinterpret_cast<KtDataObjectCallBack>(function);
      return 0;
    default: return lo::kFail;
  }
}

KtFunc ks_lo_object_get_func(KtNat32 type, KtNat32 kind) {
  KtDataObject *d = desc_of(type & lo::kIdMask);
  if (!d) return nullptr;
  switch (kind) {
    case KI_OBJECT_FUNC_WRITER: return ki::as_func(d->declared_writer);
    case KI_OBJECT_FUNC_READER: return ki::as_func(d->declared_reader);
    case KI_OBJECT_FUNC_ALLOCATOR: return ki::as_func(d->allocator);
    case KI_OBJECT_FUNC_DEALLOCATOR: return ki::as_func(d->deallocator);
    case KI_OBJECT_FUNC_REF_GENERATOR: return ki::as_func(d->ref_generator);
    case KI_OBJECT_FUNC_READ_CALLBACK: return ki::as_func(d->read_callback);
    case KI_OBJECT_FUNC_WRITE_CALLBACK: return ki::as_func(d->write_callback);
    default: return nullptr;
  }
}

KtStatus ks_lo_object_get_read_status(void *handle) {
  KtObjectStream *s = stream_of(handle);
  return s ? s->read_status : lo::kFail;
}

KtStatus ks_lo_object_get_stored_objects_count(void *handle, KtNat32 *count) {
  if (count) *count = 0;
  if (!count || !stream_of(handle)) return lo::kFail;
  return lo::kNotAvailable;  // an object stream holds no count
}

// Without a handle the reset reaches the tables of the stream being coded: the
// type's own table for the first stream (or while no stream is coding), else the
// entries of that type in the stream's own table, which numbers every type.
KtStatus ks_lo_object_reset_pointer_table(void *handle, KtNat32 type, KtNat32 buckets) {
  KtDataObject *d = desc_of(type & lo::kIdMask);
  if (handle || !d) return lo::kFail;
  KtObjectStream *s = ks_lo_coding_stream();
  if (s && s->table) return ks_lo_table_forget_type(s->table, d->id, s);
  return ks_lo_table_reset_during(&d->table, buckets ? buckets : lo::kPointerBuckets, s);
}

/* ---- the default hooks ------------------------------------------------------------------------------------------ */

KtStatus ks_lo_object_write(const void *bytes, KtNat32 count, void *file) {
  if (!file || (!bytes && count)) return lo::kFail;
  return std::fwrite(bytes, 1, count, static_cast<FILE *>(file)) == count ? 0 : lo::kFail;
}

KtStatus ks_lo_object_read(void *destination, KtNat32 count, void *file) {
  if (!file) return lo::kFail;
  auto *f = static_cast<FILE *>(file);
  if (!destination) return std::fseek(f, static_cast<long>(count), SEEK_CUR) == 0 ? 0 : lo::kFail;
  return std::fread(destination, 1, count, f) == count ? 0 : lo::kFail;
}
