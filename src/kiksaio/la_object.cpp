// The archive back end of the object I/O manager: one archive per stream, whose
// root holds one element per object written; reading hands the root's children
// back one by one as object records.

#include "ki_ksa_objects.h"
#include "kiiomgr.h"
#include "la_kinds.h"

namespace {

using la::kBadArg;
using la::kFail;
using la::kNoMemory;

// What the back end keeps of one open stream.
struct LaStream {
  KcDataSource *ds = nullptr;
  KcObjectWriter *writer = nullptr;
  KcObjectReader *reader = nullptr;
  KcRootElement *root = nullptr;
  KtNat32 read_done = 0;
  KtNat32 kind = 0;
  // Records of values handed out as copies that later records of the archive share:
  // they are kept until the stream closes.
  KtGenericReference kept = nullptr;
};

void destroy_kept(LaStream *s) {
  if (s->kept) KiGenericReferenceDestroy(s->kept, [](void *r) { la_record_destroy(static_cast<_KtKSAObject *>(r)); });
  s->kept = nullptr;
}

KtHashTable streams() {
  LaContext *c = ks_la_context();
  return c ? c->streams : nullptr;
}

LaStream *stream_of(void *handle) {
  KtHashTable t = streams();
  return t && handle ? static_cast<LaStream *>(KiHashTableExtractRecord(t, handle)) : nullptr;
}

void free_stream(LaStream *s) {
  delete s->writer;
  delete s->reader;
  delete s->root;
  destroy_kept(s);
  if (s->ds) KsKSADataSourceRelease(s->ds);
  KiDeallocate(s);
}

// The object I/O manager's user data (the block of control 0x950003, the stream's
// name for the session manager): taken by every open that gets past its checks.
void *held_user_data() {
  _data d = ki::data_none();
  return KiControlGet(KI_CTL_OBJECT_USER_DATA, &d) == 0 ? d.value.ptr : nullptr;
}

// A user data source owns the block as the descriptor it opens its stream by again
// once it has taken the stream over; any other source has no use for it.
void consume_user_data(KcDataSource *ds, void *block) {
  auto *user = dynamic_cast<KcDataSourceUser *>(ds);
  if (user && !user->descriptor) {
    user->descriptor = block;
  } else {
    KiDeallocate(block);
  }
  _data none = ki::data_ptr(nullptr);  // handed over, not freed
  KiControlSet(KI_CTL_OBJECT_USER_DATA, &none);
}

KcDataSource *make_source(LaContext *c, void *stream, KtNat32 kind, KtNat32 text, KtStatus *st) {
  const bool reading = (kind & 1) != 0;
  if (!text && kind != KI_OBJECT_OPEN_READ && kind != KI_OBJECT_OPEN_WRITE) {
    *st = kNoMemory;
    return nullptr;
  }
  // Without hooks the stream is an open C file, whatever the form: a handle is
  // never taken as a name in one direction and as a file in the other.
  const bool user = reading ? c->stream_read != nullptr
                            : (text ? c->stream_read && c->stream_write : c->stream_write != nullptr);
  KcDataSource *ds = nullptr;
  if (user) {
    ds = ks_la_create_data_source_user(text, c->stream_read, c->stream_write, c->stream_seek, c->stream_open,
                                       c->stream_close, stream, nullptr);
    if (ds) ds->mode = KI_KSA_OPEN_READ | KI_KSA_OPEN_WRITE | KI_KSA_OPEN_FOREIGN;
  } else {
    ds = KsKSACreateDataSourceFilePtr(static_cast<FILE *>(stream), reading ? 1 : 2, text);
  }
  if (!ds) *st = kNoMemory;
  return ds;
}

// Whether the source, read again from its start, begins as an XML document: a
// byte-order mark and white space may come before the first '<'. A source that
// cannot go back to its start is never taken for one.
bool starts_as_text(KcDataSource *ds) {
  if (ds->Reset()) return false;
  constexpr unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
  constexpr int kLead = 64;  // bytes of white space looked at before the first '<'
  unsigned char b = 0;
  if (ds->ReadRaw(&b, 1)) return false;
  if (b == kMark[0]) {
    unsigned char rest[2] = {0, 0};
    if (ds->ReadRaw(rest, 2) || rest[0] != kMark[1] || rest[1] != kMark[2] || ds->ReadRaw(&b, 1)) return false;
  }
  for (int i = 0; i < kLead && (b == ' ' || b == '\t' || b == '\r' || b == '\n'); ++i)
    if (ds->ReadRaw(&b, 1)) return false;
  return b == '<';
}

// A stream being read is taken in the form it was written in, whatever the form
// control says (it chooses only how archives are written): a binary archive by its
// signature, else the XML form by its first tag, read from the start again.
KcDataSource *reading_source(LaContext *c, void *stream, KtNat32 kind, KtStatus *st) {
  KcDataSource *ds = make_source(c, stream, kind, 0, st);
  if (!ds || ds->Recognize()) return ds;
  const bool text = starts_as_text(ds);
  KsKSADataSourceRelease(ds);
  *st = kFail;
  if (!text) return nullptr;
  ds = make_source(c, stream, kind, 1, st);
  if (ds && ds->Reset()) {
    KsKSADataSourceRelease(ds);
    *st = kFail;
    return nullptr;
  }
  return ds;
}

/* ---- reading the archive ------------------------------------------------------------------------------------ */

KtStatus read_archive(LaStream *s) {
  if (!s || !s->ds) return kFail;
  if (!(s->kind & 1)) return kBadArg;
  if (s->read_done) return 0;
  s->read_done = 1;
  if (!s->reader) return kBadArg;
  KtStatus st = s->reader->Read(nullptr, 1);
  _KtKSAObject result = s->reader->GetResult();
  if (KI_FAILED(st)) {
    if (result.data) KiKSAObjectDestroy(&result);
    return st;
  }
  if ((result.id & la::kIdMask) == KI_KSA_ID_ROOT && !(result.flags & KI_KSA_RECORD_UNKNOWN)) {
    s->root = static_cast<KcRootElement *>(result.data);
    return st;
  }
  // A file whose top is a single object reads as an archive of that one object.
  _KtKSAObject *record = result.id == la::kEnd && !result.data ? nullptr
                                                                 : la_record_create(result.id, result.data,
                                                                                    result.group, result.flags);
  KtGenericReference ring = record ? KiGenericReferenceCreate(record) : nullptr;
  if (record && !ring) {
    la_record_destroy(record);
    return kNoMemory;
  }
  if (!record && (result.id != la::kEnd || result.data)) return kNoMemory;
  s->root = new KcRootElement(ring);
  if (!s->root) {
    if (ring) KiGenericReferenceDestroy(ring, [](void *r) { la_record_destroy(static_cast<_KtKSAObject *>(r)); });
    return kNoMemory;
  }
  return st;
}

void set_end(_lob_struct *record) {
  record->type = la::kObjectEnd;
  std::memset(&record->value, 0, sizeof record->value);
  record->by_reference = 1;
}

}  // namespace

/* ---- the back-end functions ---------------------------------------------------------------------------------- */

KtStatus ks_la_object_open(void *stream, KtNat32 kind) {
  if (!stream) return kBadArg;
  LaContext *c = ks_la_context();
  KtHashTable t = streams();
  if (!c || !t) return kFail;
  void *user_data = held_user_data();
  // The element-to-object map is filled with the tag table.
  if (!KcTagManager::Instance()) return kNoMemory;
  if (c->form != KI_KSA_FORM_TEXT && c->form != KI_KSA_FORM_BINARY) return kBadArg;
  // One stream per handle.
  if (stream_of(stream)) return kFail;
  KtStatus st = 0;
  const bool reading = (kind & 1) != 0;
  KcDataSource *ds = reading ? reading_source(c, stream, kind, &st)
                             : make_source(c, stream, kind, c->form == KI_KSA_FORM_TEXT ? 1 : 0, &st);
  consume_user_data(ds, user_data);
  if (!ds) return st;
  auto *s = static_cast<LaStream *>(KiAllocate(sizeof(LaStream)));
  if (!s) {
    KsKSADataSourceRelease(ds);
    return kNoMemory;
  }
  ::new (s) LaStream;
  s->ds = ds;
  s->kind = kind;
  if (reading) {
    s->reader = new KcObjectReader;
    st = s->reader ? s->reader->Open(ds) : kNoMemory;
    if (st) {
      free_stream(s);
      return st;
    }
  }
  if (KtStatus stored = KiHashTableStoreRecord(t, stream, s)) {
    free_stream(s);
    return stored;
  }
  return 0;
}

KtStatus ks_la_object_close(void *stream) {
  KtHashTable t = streams();
  LaStream *s = stream_of(stream);
  if (!s) return kFail;
  KtStatus st = 0;
  if (s->writer) {
    st |= s->writer->WriteRootEnd();
    st |= s->writer->Close();  // ends the writer and flushes the last pages
  }
  delete s->writer;
  s->writer = nullptr;
  delete s->reader;
  s->reader = nullptr;
  delete s->root;
  s->root = nullptr;
  destroy_kept(s);
  // Closing a stream that is not the data source's own answers "not available"; one
  // that the caller's hooks move is the caller's to close.
  if (!(s->ds->mode & KI_KSA_OPEN_FOREIGN)) {
    const KtStatus closed = s->ds->CloseRead() | s->ds->CloseWrite();
    if (KI_FAILED(closed)) st |= closed;
  }
  KsKSADataSourceRelease(s->ds);
  s->ds = nullptr;
  KiDeallocate(s);
  return st | KiHashTableStoreRecord(t, stream, nullptr);
}

KtStatus ks_la_object_write(void *stream, _lob_struct *record) {
  if (!record) return kFail;
  const KtInt32 element = ks_la_get_tag_from_lob(record->type);
  if (element < 0) return kFail;
  LaStream *s = stream_of(stream);
  if (!s || !s->ds || (s->kind & 1)) return kFail;
  if (!s->writer) {
    s->writer = new KcObjectWriter;
    if (!s->writer) return kNoMemory;
    KtStatus st = s->writer->Open(s->ds);
    if (!KI_FAILED(st)) st |= s->writer->WriteRootStart();
    if (KI_FAILED(st)) return st;
  }
  if (!s->writer->writer) return kFail;
  const KtNat32 type = record->type & la::kIdMask;
  // Values held in the record (atoms, matrices) are written as what they are: the
  // address they are written from is a temporary's or the caller's record, which the
  // next object may reuse, so that a reference to it would name another value.
  const bool value = la_object_is_atom(type) || type == KI_DATA_OBJECT_MATRIX;
  const KtNat32 request =
      KtNat32(element) | (!value && (record->type & KI_DATA_OBJECT_REFERENCE) ? KI_KSA_WRITE_REFERENCE : 0);
  if (la_object_is_atom(type)) {
    _data value = la_object_to_data(*record);
    return s->writer->Write(&value, request, 0, nullptr);
  }
  // A matrix is held in the record, as the object streams hold it.
  if (type == KI_DATA_OBJECT_MATRIX) return s->writer->Write(&record->value, request, 0, nullptr);
  if (!record->value.ptr) return 0;
  return s->writer->Write(record->value.ptr, request, 0, nullptr);
}

KtStatus ks_la_object_read(void *stream, _lob_struct *record) {
  if (!record) return kBadArg;
  set_end(record);
  LaStream *s = stream_of(stream);
  if (!s) return kFail;
  KtStatus st = read_archive(s);
  if (KI_FAILED(st)) return st;
  _KtKSAObject *child = s->root ? s->root->ExtractNextChild() : nullptr;
  if (!child) return 0;
  const bool unknown = (child->flags & KI_KSA_RECORD_UNKNOWN) != 0;
  const KtNat32 type = child->id == la::kEnd || unknown ? 0 : ks_la_get_lob_from_tag(child->id);
  if (type == 0) {
    // A destroyed record, or one of a kind this program cannot hand out.
    la_record_destroy(child);
    return kFail;
  }
  record->type = type;
  const bool copied = la_object_is_atom(type) || type == KI_DATA_OBJECT_MATRIX;
  if (!copied || !child->data) {
    record->value.ptr = child->data;
    KiDeallocate(child);
    return 0;
  }
  if (la_object_is_atom(type))
    la_data_to_object(*static_cast<_data *>(child->data), record);
  else
    std::memcpy(&record->value, child->data, 16 * sizeof(KtDouble));
  // A value that later records of the archive share (it was entered in the pointer
  // map) outlives its copy until the stream closes; one that is another record's is
  // left to that one.
  if (!(child->flags & KI_KSA_RECORD_BORROWED) && (child->flags & KI_KSA_RECORD_MAPPED)) {
    KtGenericReference node = KiGenericReferenceCreate(child);
    if (!node) {
      la_record_destroy(child);
      set_end(record);
      return kNoMemory;
    }
    s->kept = KiGenericReferenceAppend(s->kept, node);
    return 0;
  }
  if (!(child->flags & KI_KSA_RECORD_BORROWED)) {
    if (la_object_is_atom(type))
      KiDataDestroy(static_cast<_data *>(child->data));
    else
      KiDeallocate(child->data);
  }
  KiDeallocate(child);
  return 0;
}

KtStatus ks_la_object_get_next_object_type(void *stream, KtNat32 *type) {
  if (!type) return kBadArg;
  *type = 0;
  LaStream *s = stream_of(stream);
  if (!s) return kFail;
  KtStatus st = read_archive(s);
  if (KI_FAILED(st)) return st;
  if (!s->root) return st;
  const _KtKSAObject *next = s->root->PeekNextChild();
  *type = next ? ks_la_get_lob_from_tag(next->id) : la::kObjectEnd;
  return st;
}

KtStatus ks_la_object_read_specific(void *stream, KtNat32 type, _lob_struct *record) {
  KtNat32 next = 0;
  KtStatus st = ks_la_object_get_next_object_type(stream, &next);
  if (KI_FAILED(st)) return st;
  if (next != (type & la::kIdMask)) return kFail;
  return ks_la_object_read(stream, record);
}

KtStatus ks_la_object_get_stored_objects_count(void *stream, KtNat32 *count) {
  if (!count) return kBadArg;
  *count = 0;
  LaStream *s = stream_of(stream);
  if (!s) return kFail;
  KtStatus st = read_archive(s);
  if (KI_FAILED(st)) return st;
  *count = s->root ? s->root->GetChildrenCount() : 0;
  return st;
}

KtNat32 ks_la_object_get_version(void *stream, KtNat32) {
  LaStream *s = stream_of(stream);
  if (!s || !s->ds) return 0;
  // A stream being read knows its version once its header is read.
  if (s->kind & 1) read_archive(s);
  if (!s->ds->pager) return 0;
  return s->ds->pager->header().version;
}

KtStatus ks_la_object_reset_pointer_table(void *target, KtNat32 type, KtNat32) {
  auto *ds = static_cast<KcDataSource *>(target);
  if (!ds) return kFail;
  const KtInt32 element = ks_la_get_tag_from_lob(type);
  KcTagIntBase *i = element < 0 ? nullptr : KsKSAInterpreterGet(KtNat32(element));
  if (!i) return kFail;
  return ds->ResetMap(i->ref_class);
}

// What the object I/O manager fetches of this back end but never calls: object types
// are declared, versioned and given functions in the object-stream back end alone.
KtStatus ks_la_object_get_read_status(void) { return 0; }
KtStatus ks_la_object_set_version(void) { return 0; }
KtStatus ks_la_object_declare(void) { return 0; }
KtStatus ks_la_object_set_func(void) { return 0; }
KtStatus ks_la_object_get_func(void) { return 0; }

KI_API KcDataSource *KsStreamGetKSADataSource(void *stream) {
  LaStream *s = stream_of(stream);
  return s ? s->ds : nullptr;
}

KtFunc la_object_function(KtNat32 id) {
  using ki::as_func;
  switch (id) {
    case 0x96041Du: return as_func(ks_la_object_open);
    case 0x96041Cu: return as_func(ks_la_object_close);
    case 0x960007u: return as_func(ks_la_object_write);
    case 0x960008u: return as_func(ks_la_object_read);
    case 0x960418u: return as_func(ks_la_object_read_specific);
    case 0x960419u: return as_func(ks_la_object_get_next_object_type);
    case 0x960446u: return as_func(ks_la_object_get_stored_objects_count);
    case 0x960019u: return as_func(ks_la_object_get_version);
    case 0x96001Au: return as_func(ks_la_object_reset_pointer_table);
    case 0x960417u: return as_func(ks_la_object_get_read_status);
    case 0x960413u: return as_func(ks_la_object_set_version);
    case 0x960006u: return as_func(ks_la_object_declare);
    case 0x960009u: return as_func(ks_la_object_set_func);
    case 0x960410u: return as_func(ks_la_object_get_func);
    default: return nullptr;
  }
}

void la_object_close_all() {
  KtHashTable t = streams();
  if (!t) return;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t, &key, &value); more; more = KiHashTableGetNext(t, &key, &value))
    if (value) free_stream(static_cast<LaStream *>(value));
}
