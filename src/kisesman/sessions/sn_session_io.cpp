// Sessions in object streams and in their files: the class's save and restore
// call-backs (the record item by item, by the version of the entity stream) and
// the session file written by the save action.

#include <vector>

#include "sn_persist.h"
#include "radiosity/sn_radio.h"
#include "sessions/sn_session.h"

namespace {

// Codes that tell the stream how to carry a value. Save and restore must use the same code for the
// same item, since the record holds its items one after another and read_controls meets a plain
// key where the next item begins.
constexpr KtNat32 kValueWord = 2, kValueEnum = 3, kValueVector = 10, kValueBounds = 13, kValueData = 0x19;
constexpr KtNat32 kViewObject = 0x1000020u;
constexpr KtNat32 kWrittenFlags = 0xFFFFFFu;
constexpr KtNat32 kMessageNoFileName = 206;

KtStatus put(KtNat32 code, void *value, void *stream) { return ks_sn_data_save(code, value, stream); }
KtStatus get(KtNat32 code, void *value, void *stream) { return ks_sn_data_restore(code, value, stream); }

// The flags as a stream of the version carries them: a radiosity solution follows
// the session when it is to be saved with it and there is one.
KtNat32 written_flags(const KtSnSession *s, KtNat32 version) {
  // Versions 3 to 6 lose the archive-modified bit here, and restore_items clears it for anything
  // below 7, so neither side expects the two archive entities in those streams. With version 5 and
  // the bit set in the session, the word goes out without it and the save skips both archives.
  KtNat32 flags = s->flags & kWrittenFlags;
  if (version >= 3 && version <= 6) flags &= ~kSnSessArchiveModified;
  if (sn_session_keeps_solution(s) && version >= 18) flags |= kSnSessSolutionFollows;
  return flags;
}

KtStatus write_controls(KtSnSession *s, void *stream) {
  // The table is walked to its end before anything is written, so its iteration is finished when
  // the stream calls begin. The number of a control is kept in the key pointer itself and is cast
  // back, not dereferenced.
  std::vector<std::pair<KtNat32, _data *>> controls;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = s->controls ? KiHashTableGetFirst(s->controls, &key, &value) : 0; more;
       more = KiHashTableGetNext(s->controls, &key, &value))
    controls.emplace_back(static_cast<KtNat32>(reinterpret_cast<uintptr_t>(key)), static_cast<_data *>(value));
  KtStatus st = 0;
  for (auto &[k, v] : controls) {
    KtNat32 word = k;
    st |= put(kValueEnum, &word, stream);
    if (!KI_FAILED(st)) st |= put(kValueData, v, stream);
    if (KI_FAILED(st)) return st;
  }
  // The closing key 0 is written even when the session has no controls, because read_controls
  // stops at nothing else. Controls 5 and 9 go out as 5, value, 9, value, 0; an empty table goes
  // out as a single 0.
  KtNat32 end = 0;
  return put(kValueEnum, &end, stream);
}

// Controls until a key 0, each set through the session.
KtStatus read_controls(KtSnSession *s, void *stream) {
  for (;;) {
    KtNat32 key = 0;
    KtStatus st = get(kValueEnum, &key, stream);
    if (KI_FAILED(st)) return st;
    if (key == 0) return 0;
    _data value = ki::data_none();
    st = get(kValueData, &value, stream);
    if (KI_FAILED(st)) return st;
    // A value the stream could not carry (an address) reads as nothing and is not set.
    const bool empty = value.type == KI_TYPE_NULL || (value.type == KI_TYPE_POINTER && !value.value.ptr);
    if (!empty) sn_session_set_control(s, key, &value);
    if (value.type == KI_TYPE_STRING) KiDeallocate(value.value.string);  // the session keeps its own copy
  }
}

KtStatus decode_into(_KtEntity **field, void *stream) {
  // Decodes into a local first, so the field changes only on success. After a failure each field
  // is still null or holds a complete entity, which is what drop_restored relies on.
  _KtEntity *e = nullptr;
  const KtStatus st = ks_sn_entity_decode(&e, stream);
  if (KI_FAILED(st)) return st;
  *field = e;
  return 0;
}

// The decoded entities hang under the session entity being read; a record that
// fails lets them go with it.
KtStatus restore_items(KtSnSession *s, KtSnSessions *p, KtNat32 version, void *stream) {
  // Reads the items in the order sn_session_save writes them, and a version test changed on one
  // side must change on the other. Returns 0 when complete, a failure code, or 2 when the stream
  // decoded well but held no root directory; the caller checks for 2 separately.
  KtStatus st = 0;
  if (version != 2) {
    KtNat32 flags = 0;
    if (KI_FAILED(st = get(kValueWord, &flags, stream))) return st;
    if (version < 7) flags &= ~kSnSessArchiveModified;
    s->flags = flags;
  }
  char *file = nullptr;
  if (KI_FAILED(st = ks_sn_string_decode(&file, stream))) return st;
  // A name with text passes to the record, which owns it from here. An empty one is released and
  // file_name stays as it was, since sn_session_write_file takes a null name as the sign that
  // there is none.
  if (file && *file) s->file_name = file;
  else if (file) ks_sn_string_deallocate(file);
  if (version != 2) {
    if (KI_FAILED(st = get(kViewObject, &s->use_view, stream))) return st;
    if (version > 8 && KI_FAILED(st = get(kViewObject, &s->default_view, stream))) return st;
    if (KI_FAILED(st = get(kValueBounds, s->bounds, stream))) return st;
  }
  {
    // While the root directory is decoded, p->reading names this session and the keep-owners mode
    // is on. Both are put back before the status is looked at, so a failed decode leaves neither
    // behind. The outer value is kept because one session may be read while another is.
    KtSnSession *outer = p->reading;
    KtSnTree *t = ks_sn_tree();
    const KtNat32 mode = t ? t->mode_flags : 0;
    p->reading = s;
    if (t) t->mode_flags |= kSnModeKeepOwners;
    st = decode_into(&s->root_directory, stream);
    // Just the keep-owners bit returns to its earlier state; other mode bits that changed during
    // the decode keep their new values.
    if (t) t->mode_flags = (t->mode_flags & ~kSnModeKeepOwners) | (mode & kSnModeKeepOwners);
    p->reading = outer;
    if (KI_FAILED(st)) return st;
  }
  if (!s->root_directory) return 2;
  if (version == 2) return 0;
  if (KI_FAILED(st = decode_into(&s->scene_slot, stream))) return st;
  if (s->flags & kSnSessArchiveModified) {
    if (KI_FAILED(st = decode_into(&s->pre_defined_archive, stream))) return st;
    if (KI_FAILED(st = decode_into(&s->archives_directory, stream))) return st;
  }
  if (version >= 4) {
    KtEntityTable *tables[] = {&s->created_repositories, &s->assigned_repositories, &s->current_entities};
    for (KtEntityTable *table : tables)
      if (KI_FAILED(st = ks_sn_entity_table_restore(table, 1, stream))) return st;
  }
  if (version > 4 && KI_FAILED(st = read_controls(s, stream))) return st;
  if (version > 9) {
    KtNat32 tone = 0;
    if (KI_FAILED(st = get(kValueEnum, &tone, stream))) return st;
    ks_sn_radiosity_data_set_tone_mode(&s->radiosity_data, tone);
  }
  if (version > 16) {
    if (KI_FAILED(st = get(kValueVector, &s->model_up, stream))) return st;
    if (KI_FAILED(st = get(kValueVector, &s->model_front, stream))) return st;
  }
  // The reader goes by the flag in the stream, not by a version: written_flags sets it from
  // version 18 on. The solution is the last item, so nothing is read after it.
  if (s->flags & kSnSessSolutionFollows) return ks_sn_radiosity_restore(&s->radiosity_data, stream);
  return 0;
}

// Lets go of what a failed restore decoded (the entities read hang under the
// session entity, which is not handed out) and of the record.
void drop_restored(KtSnSession *s) {
  // The entities go first, because the fields that hold them lie in the record destroyed last.
  // Each one is cut from its parent before it is dropped.
  _KtEntity **fields[] = {&s->root_directory, &s->scene_slot, &s->pre_defined_archive, &s->archives_directory};
  for (_KtEntity **f : fields)
    if (*f) {
      (*f)->parent = nullptr;
      sn_session_drop(f, KI_ENTITY_DESTROY_RELAXED);
    }
  sn_session_record_destroy(s);
}

}  // namespace

KtStatus sn_session_save(_KtEntity *e, void *data, void *stream) {
  auto *s = sn_session_bind(e, data);
  if (!s) return kSnBad;
  const KtNat32 version = ks_sn_entity_write_item_version();
  if (version < 2) return kSnBad;
  KtStatus st = 0;
  // The local flags, not those of the session, decide below whether the archives and the solution
  // are written. A reader sees just the written word, so testing s->flags instead could put items
  // in the stream that it does not expect.
  KtNat32 flags = written_flags(s, version);
  if (version != 2 && KI_FAILED(st = put(kValueWord, &flags, stream))) return st;
  if (KI_FAILED(st = ks_sn_string_encode(s->file_name, stream))) return st;
  if (version != 2) {
    if (KI_FAILED(st = put(kViewObject, &s->use_view, stream))) return st;
    if (version >= 9 && KI_FAILED(st = put(kViewObject, &s->default_view, stream))) return st;
    if (KI_FAILED(st = put(kValueBounds, s->bounds, stream))) return st;
  }
  if (KI_FAILED(st = ks_sn_entity_encode(s->root_directory, stream))) return st;
  if (version == 2) return 0;
  if (KI_FAILED(st = ks_sn_entity_encode(s->scene_slot, stream))) return st;
  if (flags & kSnSessArchiveModified) {
    if (KI_FAILED(st = ks_sn_entity_encode(s->pre_defined_archive, stream))) return st;
    if (KI_FAILED(st = ks_sn_entity_encode(s->archives_directory, stream))) return st;
  }
  if (version >= 4) {
    if (KI_FAILED(st = ks_sn_entity_table_save(&s->created_repositories, nullptr, stream))) return st;
    if (KI_FAILED(st = ks_sn_entity_table_save(&s->assigned_repositories, s->entity, stream))) return st;
    if (KI_FAILED(st = ks_sn_entity_table_save(&s->current_entities, s->entity, stream))) return st;
  }
  if (version >= 5 && KI_FAILED(st = write_controls(s, stream))) return st;
  if (version >= 10) {
    KtNat32 tone = ks_sn_radiosity_data_get_tone_mode(&s->radiosity_data);
    if (KI_FAILED(st = put(kValueEnum, &tone, stream))) return st;
  }
  if (version >= 17) {
    if (KI_FAILED(st = put(kValueVector, &s->model_up, stream))) return st;
    st = put(kValueVector, &s->model_front, stream);
  }
  if (!KI_FAILED(st) && (flags & kSnSessSolutionFollows)) st |= ks_sn_radiosity_save(&s->radiosity_data, stream);
  return st;
}

KtStatus sn_session_restore(_KtEntity *e, void *stream, void **data) {
  KtSnSessions *p = sn_sessions();
  if (!p || !data) return kSnBad;
  *data = nullptr;
  const KtNat32 version = ks_sn_entity_read_item_version(stream);
  if (version < 2) return kSnBad;
  KtSnSession *s = sn_session_record_create();
  if (!s) return kSnNoMemory;
  const KtStatus st = restore_items(s, p, version, stream);
  // Status 2 is no failure code, yet it means a session without a root directory, so the record is
  // dropped just as after an error. The caller gets the 2 back and a null in data.
  if (KI_FAILED(st) || st == 2) {
    drop_restored(s);
    return st;
  }
  // The bit describes the stream and not the session. It is cleared once the solution has been
  // read, and written_flags works it out afresh at the next save.
  s->flags &= ~kSnSessSolutionFollows;
  if (!sn_session_remember(s)) {
    drop_restored(s);
    return kSnNoMemory;
  }
  *data = s;
  if (e) sn_session_bind(e, s);
  return 0;
}

KtStatus sn_session_write_file(KtSnSession *s) {
  if (!s) return kSnBad;
  if (!s->file_name) {
    sn::notify(s->entity, KI_NOTIFY_WARNING, kMessageNoFileName, nullptr, static_cast<const void *>(s));
    return kSnBad;
  }
  FILE *file = nullptr;
  KtStatus st = ks_sn_file_open(s->file_name, 0x8u, nullptr, &file, nullptr);
  // A failure code from the open is passed on as it is. Any other non-zero status, or a missing
  // file after a zero status, becomes kSnBad, so the caller cannot take it for success.
  if (st || !file) return KI_FAILED(st) ? st : kSnBad;
  st = ks_sn_entity_write(s->entity, file, nullptr, 0);
  ks_sn_file_close(nullptr, file);
  return st;
}
