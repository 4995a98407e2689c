// Archive entities: an entity of class "archive" stands for an archive file whose
// root entity is read when somebody follows it and written back on save. Several
// entities may share one record; the record counts its holders and, when the last
// one is deleted, the file goes with it.
//
// Reading and writing the root tree is the entity persistence's; it reaches this
// unit through the record of functions in the archive state (none: loading fails
// and saving refuses).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kiksaio.h"
#include "kiplugin.h"
#include "sn_archive_entity.h"
#include "sn_persist.h"
#include "entities/sn_tree.h"
#include "scene/sn_plugin.h"

namespace {

constexpr KtNat32 kArchiveTag = 0x170010u, kArchiveListId = 0x170050u;
constexpr KtNat32 kVarName = 0x508001u, kVarFile = 0x508002u, kVarFlags = 0x50C003u;
constexpr KtNat32 kActionDelete = 0x508001u, kActionEmbedPlugIn = 0x8011u;
constexpr KtNat32 kInMemory = 0x1000000u, kLoadFailed = 0x2000000u, kNewFile = 0x4000000u, kLoading = 0x8000000u;
constexpr KtNat32 kOwnedByUser2 = 0x4, kCurrentOwner = 0x10, kWrite64 = 0x20, kWrite32 = 0x40;

KtSnArchives *state() {
  KtSnModule *m = ks_sn_module();
  return m && m->archives.initialised ? &m->archives : nullptr;
}

KtArchive *record_of(const _KtEntity *e) {
  return e && e->item && e->item->entity_class && e->item->entity_class->class_type == KI_ENTITY_TYPE_ARCHIVE
             ? static_cast<KtArchive *>(e->item->data)
             : nullptr;
}

const KtGStringFuncs *str() { return ks_sn_string_functions(); }

bool same_text(const char *a, const char *b) { return a && b && str()->compare(a, b, -1) == 0; }

void free_file(KtArchive *r) {
  if (r->file && r->file != r->name) ks_sn_string_deallocate(r->file);
  r->file = nullptr;
}

void free_name(KtArchive *r) {
  if (r->name && r->name != r->file) ks_sn_string_deallocate(r->name);
  r->name = nullptr;
}

void free_orig(KtArchive *r) {
  if (r->orig_name) ks_sn_string_deallocate(r->orig_name);
  r->orig_name = nullptr;
}

const char *plain(const char *s) {
  if (!s) return nullptr;
  const KtNat32 type = ks_sn_string_type();
  return type == KI_GSTRING_MULTIBYTE ? s : KsGStringConvert(s, type, KI_GSTRING_MULTIBYTE);
}

// The archive's name from its root or, without one, as the file says (a new string).
char *name_of(const char *file, _KtEntity *root) {
  if (root) {
    _data v = ki::data_none();
    if (ks_sn_entity_get_variable(root, KI_ENTITY_VAR_NAME, &v) == 0 && v.type == KI_TYPE_STRING && v.value.string)
      return v.value.string;  // a new copy
    return nullptr;
  }
  KtSnArchives *a = state();
  return file && a && a->io.peek_name ? a->io.peek_name(file) : nullptr;
}

void data_destroy(KtArchive *r, KtNat32 flags) {
  KtSnArchives *a = state();
  sn_archive_unlink(r);
  if (r->root) {
    KtApplContext *c = ks_sn_appl();
    const KtNat32 mode = c ? c->access_mode : 0;
    if (c) c->access_mode = 0x3FF;
    if (!r->root->parent) {
      r->flags &= ~kSnArchiveReadOnly;
      ks_sn_entity_destroy(r->root, flags);
    }
    if (c) c->access_mode = mode;
    r->root = nullptr;
  }
  free_orig(r);
  free_file(r);
  free_name(r);
  if (a) KiFreeListDeallocate(a->free_list, r);
}

KtArchive *record_create(const char *name, const char *file, _KtEntity *root) {
  KtSnArchives *a = state();
  if (!a || !name) return nullptr;
  auto *r = static_cast<KtArchive *>(sn_zalloc(a->free_list, sizeof(KtArchive)));
  if (!r) return nullptr;
  r->name = ks_sn_string_new(name);
  if (file) r->file = same_text(file, name) ? r->name : ks_sn_string_new(file);
  if (!r->name || (file && !r->file)) {
    free_file(r);
    free_name(r);
    KiFreeListDeallocate(a->free_list, r);
    return nullptr;
  }
  r->root = root;
  r->use_count = 1;
  r->flags = root ? (kNewFile | kInMemory | kSnArchiveModified) : 0;
  sn_archive_link(r);
  ks_sn_session_output_message(nullptr, "Created archive: \"%s\" in file \"%s\"\n", r->name, r->file ? r->file : "Unknown");
  return r;
}

// Opens the archive's file: a new file for writing, a loaded root's file for
// writing, else found through the search (asking the user when allowed) and opened
// for update, or for reading only (read-only). The path used is kept in `path`.
FILE *archive_open(KtArchive *r, bool ask, char *path, size_t cap) {
  if (!r->file) return nullptr;
  KtNat32 found = 0;
  FILE *file = nullptr;
  const char *at = nullptr;
  if (r->flags & kNewFile) {
    if (ks_sn_file_open(r->file, 0x8, &found, &file, &at) != 0) return nullptr;
    sn_str_copy(path, cap, at);
    return file;
  }
  if (r->root) {
    if (ks_sn_file_open(r->file, 0x9, &found, &file, &at) != 0) return nullptr;
    sn_str_copy(path, cap, at);
    return file;
  }
  if (ks_sn_file_open(r->file, 0x30001u | (ask ? 0x800u : 0u), &found, nullptr, &at) != 0) return nullptr;
  sn_str_copy(path, cap, at);
  if ((found & 0x3) != 0x1) ks_sn_file_context_modify_path(0, path, 0x10005u, nullptr);
  if (ks_sn_file_open(path, 0x40D, nullptr, &file, nullptr) != 0) {
    if (ks_sn_file_open(path, 0x404, nullptr, &file, nullptr) != 0) return nullptr;
    r->flags |= kSnArchiveReadOnly;
  }
  if ((found & 0x1) && !(found & 0x4)) {
    char *full = ks_sn_string_new(path);
    if (full) {
      free_file(r);
      r->file = full;
    }
  }
  return file;
}

/* ---- the plug-in check of a loaded archive ---------------------------------------------------------------------- */

constexpr KtNat32 kPlugInType = 24, kPlugInsModule = 164;
constexpr KtNat32 kVarPlugIn = 0x1800001u, kVarPlugInName = 0x1800002u, kVarPlugInVersion = 0x1800003u,
                  kVarPlugInSupplier = 0x1800005u, kActionInstallPlugIn = 0x1800001u;
constexpr KtNat32 kCbFind = 0xA40004u, kCbGetState = 0xA4000Eu, kCbCommit = 0xA4001Bu;
constexpr KtNat32 kNoteMissing = 900, kNoteInstalling = 901, kNoteInstalled = 902, kNoteFailed = 903;
constexpr KtNat32 kReasonNotInstalled = 4096, kLoadBits = 0xC, kLoaded = 8;
constexpr KtNat32 kAnyState = 0xFFFFFFFFu, kAnyClass = 1024;
using PlugInsFind = KtNat32 (*)(KtNat32, const char *, KtNat32, const char *, KtNat32, void *, KtGenericReference *);
using PlugInDescGetState = KtNat32 (*)(void *);
using PlugInsCommit = KtStatus (*)(void);

// Present when the plug-ins manager lists a plug-in of that supplier, name and
// version; one whose variables cannot be read counts as present.
bool plugin_present(_KtEntity *e, PlugInsFind find) {
  _data name = ki::data_none(), version = ki::data_none(), supplier = ki::data_none();
  if (ks_sn_entity_get_variable(e, kVarPlugInName, &name) != 0 ||
      ks_sn_entity_get_variable(e, kVarPlugInVersion, &version) != 0 ||
      ks_sn_entity_get_variable(e, kVarPlugInSupplier, &supplier) != 0)
    return true;
  return find(kAnyState, supplier.value.string, kAnyClass, name.value.string, version.value.nat32, nullptr,
              nullptr) > 0;
}

}  // namespace

KtStatus sn_notify_failed_plugin(_KtEntity *e, KtNat32 reason) {
  _data plugin = ki::data_none(), name = ki::data_none(), version = ki::data_none(), supplier = ki::data_none();
  if (ks_sn_entity_get_variable(e, kVarPlugIn, &plugin) != 0 || !plugin.value.ptr) return KI_STATUS_FAIL;
  auto *p = static_cast<KtPlugIn>(plugin.value.ptr);
  if (KiPlugInGetArg(p, "KSD:name", nullptr, &name) || KiPlugInGetArg(p, "KSD:version", nullptr, &version) ||
      KiPlugInGetArg(p, "KSD:supplier", nullptr, &supplier))
    return KI_STATUS_FAIL;
  sn::notify(nullptr, KI_NOTIFY_PLUG_IN, kNoteFailed, nullptr, static_cast<const char *>(name.value.string),
             version.value.nat32, static_cast<const char *>(supplier.value.string), reason, KtNat32{0});
  return 0;
}

// Tells the application which plug-ins the archive's entities need and the manager
// lacks, and installs those it asks for. Without the plug-ins manager nothing is
// checked.
KtStatus sn_archive_check_plugins(_KtEntity *root) {
  if (!root || KiModuleIsInitialised(kPlugInsModule, 0) != 0) return 0;
  auto find = ki::callback<PlugInsFind>(kCbFind);
  auto commit = ki::callback<PlugInsCommit>(kCbCommit);
  if (!find) return 0;
  KtEntityRef *list = nullptr;
  _KtMask mask = ks_sn_mask(kPlugInType);
  const KtInt32 count = ks_sn_entity_find(root, nullptr, mask, nullptr, 0, 0, 0, &list);
  if (count > 0 && list) {
    std::vector<KtNat32> missing;
    std::vector<_KtEntity *> entities;
    for (KtEntityRef *r = list; r; r = r->next) {
      entities.push_back(r->entity);
      missing.push_back(plugin_present(r->entity, find) ? 0 : 1);
    }
    const KtNat32 n = static_cast<KtNat32>(missing.size());
    const KtInt32 answer = sn::notify(nullptr, KI_NOTIFY_PLUG_IN, kNoteMissing, nullptr, static_cast<void *>(list),
                                      static_cast<void *>(missing.data()), n);
    if (answer == KI_ANSWER_YES) {
      auto get_state = ki::callback<PlugInDescGetState>(kCbGetState);
      sn::notify(nullptr, KI_NOTIFY_PLUG_IN, kNoteInstalling, nullptr);
      for (KtNat32 i = 0; i < n; ++i) {
        if (!missing[i]) continue;
        void *desc = nullptr;
        KtEntityWord args[1] = {reinterpret_cast<KtEntityWord>(&desc)};
        const KtStatus s = ks_sn_entity_action(entities[i], kActionInstallPlugIn, args);
        const KtNat32 state = desc && get_state ? get_state(desc) : 0;
        if (s != 0) sn_notify_failed_plugin(entities[i], kReasonNotInstalled);
        else if ((state & kLoadBits) != kLoaded) sn_notify_failed_plugin(entities[i], state);
      }
      sn::notify(nullptr, KI_NOTIFY_PLUG_IN, kNoteInstalled, nullptr);
    }
  }
  if (list) ks_sn_entity_ref_destroy(list);
  if (commit) commit();
  return 0;
}

/* ---- loading and saving -------------------------------------------------------------------------------------- */

KtStatus sn_archive_load(KtArchive *r, bool ask) {
  KtSnArchives *a = state();
  if (!a || !r) return kSnBad;
  if (r->flags & kLoadFailed) return KI_STATUS_FAIL;
  // Entities being read may look their own archive up (a path naming it): it has no
  // root until the read is done, and is not read a second time meanwhile.
  if (r->flags & kLoading) return KI_STATUS_FAIL;
  if (r->root) {
    const KtStatus s = ks_sn_entity_destroy(r->root, 1);
    if (KI_FAILED(s)) return s;
    r->root = nullptr;
    r->flags &= ~kSnArchiveModified;
  }
  char path[kSnPathSize];
  FILE *file = archive_open(r, ask, path, sizeof path);
  _KtEntity *root = nullptr;
  if (file) {
    r->flags |= kLoading;
    if (a->io.restore) a->io.restore(path, file, (r->flags & kCurrentOwner) ? 0x01u : 0u, &root);
    r->flags &= ~kLoading;
    ks_sn_file_close(nullptr, file);
  }
  if (!root) {
    r->flags |= kLoadFailed;
    return KI_STATUS_FAIL;
  }
  r->root = root;
  r->flags &= ~kInMemory;
  _data user = ki::data_none();
  if (ks_sn_entity_get_variable(root, KI_ENTITY_VAR_USER, &user) == 0 && user.value.nat32 == 2) r->flags |= kOwnedByUser2;
  return sn_archive_check_plugins(root);
}

// Writes the root to a file beside the archive and puts it in the archive's place
// only once it is complete: a failed write leaves the file as it was.
KtStatus sn_archive_save_to_file(KtArchive *r) {
  KtSnArchives *a = state();
  if (!a || !r) return kSnBad;
  if (!(r->flags & kSnArchiveModified)) return 0;
  if (r->flags & kSnArchiveReadOnly) {
    if (sn::notify(nullptr, KI_NOTIFY_YES_NO, 120, nullptr, r->name, r->file ? r->file : "") != KI_ANSWER_YES)
      return kSnBad;
  }
  if (!r->root || !r->file || !a->io.write) return kSnBad;
  ks_sn_entity_expand_all(r->root);
  // The file's place: as named for a new file (the rename makes it), else where the
  // search finds it.
  char path[kSnPathSize];
  if (r->flags & kNewFile) {
    const char *named = plain(r->file);
    if (!named || !sn_str_copy(path, sizeof path, named)) return kSnBad;
  } else {
    const char *at = nullptr;
    if (ks_sn_file_open(r->file, 0x30801u, nullptr, nullptr, &at) != 0 || !sn_str_copy(path, sizeof path, at))
      return kSnBad;
  }
  char temporary[kSnPathSize];
  if (std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= static_cast<int>(sizeof temporary)) return kSnBad;
  const int fd = ::mkstemp(temporary);
  if (fd >= 0) {
    // The new file keeps the permissions of the one it replaces.
    struct stat original;
    ::fchmod(fd, ::stat(path, &original) == 0 ? (original.st_mode & 07777) : 0644);
  }
  FILE *file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) {
      ::close(fd);
      std::remove(temporary);
    }
    return kSnBad;
  }
  const KtNat32 option = (r->flags & kWrite64) ? 64u : (r->flags & kWrite32) ? 32u : 0u;
  KtStatus s = a->io.write(r->root, file, option);
  const bool closed = std::fclose(file) == 0;
  if (!KI_FAILED(s) && (!closed || std::rename(temporary, path) != 0)) s = kSnBad;
  if (KI_FAILED(s)) {
    std::remove(temporary);
    sn::notify(nullptr, KI_NOTIFY_ERROR, 119, nullptr, r->name, r->file);
    return s;
  }
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 118, nullptr, r->name, r->file);
  free_orig(r);
  r->flags &= ~(kNewFile | kInMemory | kSnArchiveModified);
  return 0;
}

KtStatus sn_archive_replace(KtArchive *r, const char *file) {
  if (!r || !r->file || str()->is_null(r->file) || !file || str()->is_null(file)) return KI_STATUS_FAIL;
  if (same_text(r->file, file)) return 0;
  if (sn::notify(nullptr, KI_NOTIFY_YES_NO, 112, nullptr, r->file, file) != KI_ANSWER_YES) return 0;
  if (r->root) {
    KtStatus s = sn_archive_save_to_file(r);
    if (KI_FAILED(s)) return s;
    s = ks_sn_entity_destroy(r->root, 1);
    if (KI_FAILED(s)) return s;
    r->root = nullptr;
    r->flags &= ~kSnArchiveModified;
  }
  char *copy = ks_sn_string_new(file);
  if (!copy) return kSnNoMemory;
  const bool shared = r->file == r->name;
  free_file(r);
  if (shared) r->name = copy;
  r->file = copy;
  return 0;
}

KtArchive *sn_archive_lookup(const char *key) {
  KtSnArchives *a = state();
  if (!a || !key) return nullptr;
  for (KtArchive *r = a->first; r; r = r->next) {
    if (r->file && r->file != r->name && same_text(key, r->file)) return r;
    if (ks_sn_entity_name_matches(key, r->name, 2) || (r->orig_name && ks_sn_entity_name_matches(key, r->orig_name, 2)))
      return r;
  }
  return nullptr;
}

/* ---- the class's call-backs ---------------------------------------------------------------------------------- */

namespace {

KtStatus item_destroy(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<KtArchive *>(data);
  if (!r || !state()) return 0;
  if (--r->use_count == 0) data_destroy(r, flags);
  return 0;
}

KtStatus item_copy(_KtEntity *, void *data, _KtEntity *, KtNat32, void **out) {
  auto *r = static_cast<KtArchive *>(data);
  if (r) ++r->use_count;
  *out = data;
  return 0;
}

_KtEntity *item_follow(_KtEntity *, void *data) {
  auto *r = static_cast<KtArchive *>(data);
  if (!r) return nullptr;
  if (!r->root && sn_archive_load(r, false) != 0) return nullptr;
  return r->root;
}

KtStatus bad_type(KtNat32 given, KtNat32 expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", given,
                               expected, id);
  return kSnBad;
}

// The archive's own variables; a query says whether the id is one of them.
bool is_archive_variable(KtNat32 key) { return key == kVarName || key == kVarFile || key == kVarFlags; }

KtStatus item_set_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtArchive *>(data);
  const KtNat32 key = id & ~0xF0000u;
  if (!is_archive_variable(key)) return KI_STATUS_FAIL;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  switch (key) {
    case kVarName: {
      if (value->type != KI_TYPE_STRING) return bad_type(value->type, KI_TYPE_STRING, id);
      const char *given = value->value.string;
      char *from_root = nullptr;
      if (!given || str()->is_null(given)) {
        from_root = name_of(r->file, r->root);
        if (!from_root) return kSnBad;
        given = from_root;
      }
      char *copy = ks_sn_string_new(given);
      if (from_root) ks_sn_string_deallocate(from_root);
      if (!copy) return kSnNoMemory;
      if (!r->orig_name && r->file && !(r->flags & kInMemory)) r->orig_name = ks_sn_string_new(r->name);
      free_name(r);
      r->name = copy;
      return 0;
    }
    case kVarFile: {
      if (value->type != KI_TYPE_STRING) return bad_type(value->type, KI_TYPE_STRING, id);
      if (!value->value.string || str()->is_null(value->value.string)) return kSnBad;
      char *copy = ks_sn_string_new(value->value.string);
      if (!copy) return kSnNoMemory;
      free_file(r);
      r->file = copy;
      free_orig(r);
      r->flags |= kNewFile | kSnArchiveModified;
      return 0;
    }
    case kVarFlags:
      if (value->type != KI_TYPE_BITFIELD) return bad_type(value->type, KI_TYPE_BITFIELD, id);
      {
        KtNat32 bits = r->flags & kSnArchivePublicFlags;
        ks_sn_flags_set(&bits, value->value.bits);
        r->flags = (r->flags & ~kSnArchivePublicFlags) | (bits & kSnArchivePublicFlags);
      }
      return 0;
    default:
      return KI_STATUS_FAIL;
  }
}

KtStatus item_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtArchive *>(data);
  if (!is_archive_variable(id & ~0xF0000u)) return KI_STATUS_FAIL;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  switch (id & ~0xF0000u) {
    case kVarName:
      *value = ki::data_string(ks_sn_string_new(r->name));
      return 0;
    case kVarFile:
      *value = ki::data_string(r->file ? ks_sn_string_new(r->file) : nullptr);
      return 0;
    case kVarFlags:
      *value = ki::data_bits(r->flags & kSnArchivePublicFlags);
      return 0;
    default:
      return KI_STATUS_FAIL;
  }
}

KtStatus item_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<KtArchive *>(data);
  if (!r) return kSnBad;
  if (flags & 0x1000000u) ks_sn_session_output_message(nullptr, "-> %s\n", r->file ? r->file : "");
  if (flags & 0x2000000u) {
    ks_sn_session_output_message(nullptr, "Name:      %s\n", r->name ? r->name : "");
    ks_sn_session_output_message(nullptr, "Orig-Name: %s\n", r->orig_name ? r->orig_name : "");
    ks_sn_session_output_message(nullptr, "Filename:  %s\n", r->file ? r->file : "");
    ks_sn_session_output_message(nullptr, "Entity:    0x%p\n", static_cast<void *>(r->root));
    ks_sn_session_output_message(nullptr, "Ref-Count: %u\n", r->use_count);
    ks_sn_session_output_message(nullptr, "Flags:     0x%x\n", r->flags);
  }
  return 0;
}

// Delete, and embedding a plug-in into the archive's root.
KtStatus item_action(_KtEntity *entity, void *, KtNat32 id, KtEntityWord *args) {
  const KtNat32 base = id & ~0xF0000u;
  if (base != kActionDelete && base != kActionEmbedPlugIn) return KI_STATUS_FAIL;
  if (id & 0x20000u) return KI_STATUS_FAIL;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  return base == kActionDelete ? ks_sn_archive_destroy(entity) : sn_plugin_embed_action(entity, args);
}

/* ---- the binary and archive forms ------------------------------------------------------------------------------ */

// The record a restored archive entity holds: the listed one of that name when it
// is new or takes the file read, else a new one. Null with status 0 when the
// listed record keeps its own file.
KtStatus record_for(const char *name, const char *file, KtArchive **out) {
  *out = nullptr;
  if (KtArchive *r = sn_archive_lookup(name)) {
    if (!(r->flags & kNewFile) && (!file || sn_archive_replace(r, file) != 0)) return 0;
    ++r->use_count;
    *out = r;
    return 0;
  }
  *out = record_create(name, file, nullptr);
  return *out ? 0 : kSnNoMemory;
}

KtStatus item_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtArchive *>(data);
  KtSnTree *t = ks_sn_tree();
  if (!r || !t || t->write_item_version == 0) return kSnBad;
  if (t->write_item_version < 8) return ks_sn_string_encode(r->file, stream);
  const KtStatus st = ks_sn_string_encode(r->name, stream);
  return KI_FAILED(st) ? st : ks_sn_string_encode(r->file == r->name ? nullptr : r->file, stream);
}

KtStatus item_restore(_KtEntity *, void *stream, void **data) {
  *data = nullptr;
  char *a = nullptr, *b = nullptr;
  KtStatus st = ks_sn_string_decode(&a, stream);
  if (KI_FAILED(st) || !a) return KI_STATUS_FAIL;
  char *name = a, *file = a, *from_file = nullptr;
  if (ks_sn_entity_read_item_version(stream) < 8) {
    from_file = name_of(a, nullptr);
    if (!from_file) st = KI_STATUS_FAIL;
    name = from_file;
  } else {
    st = ks_sn_string_decode(&b, stream);
    if (b) file = b;
  }
  KtArchive *r = nullptr;
  if (!KI_FAILED(st)) st = record_for(name, file, &r);
  *data = r;
  for (char *text : {a, b, from_file})
    if (text) ks_sn_string_deallocate(text);
  return st;
}

constexpr KtNat32 kAttrName = 1, kAttrFile = 2;

KtStatus ksa_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *r = static_cast<KtArchive *>(object);
  if (!r) return kSnBad;
  KtStatus st = 0;
  if (r->name) {
    _data name = ki::data_string(const_cast<char *>(ks_sn_string_to_utf8(r->name)));
    st |= KsKSAAttributeAdd(attributes, kAttrName, &name, 0);
  }
  if (r->file) {
    _data file = ki::data_string(const_cast<char *>(ks_sn_string_to_utf8(r->file)));
    st |= KsKSAAttributeAdd(attributes, kAttrFile, &file, 0);
  }
  return st | KsKSAWriteStartElement(w, kArchiveTag, attributes);
}

KtStatus ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *name = KsKSAReadStackGetAttribute(e, kAttrName, 1);
  const _data *file = KsKSAReadStackGetAttribute(e, kAttrFile, 1);
  if (!name || name->type != KI_TYPE_STRING || !name->value.string) return KI_STATUS_FAIL;
  const char *n = ks_sn_string_get_constant(name->value.string);
  char *own_name = n ? ks_sn_string_new(n) : nullptr;
  const char *f = file && file->type == KI_TYPE_STRING && file->value.string ? ks_sn_string_get_constant(file->value.string)
                                                                              : nullptr;
  char *own_file = f ? ks_sn_string_new(f) : nullptr;
  KtArchive *r = nullptr;
  KtStatus st = own_name ? record_for(own_name, own_file ? own_file : own_name, &r) : kSnNoMemory;
  if (own_name) ks_sn_string_deallocate(own_name);
  if (own_file) ks_sn_string_deallocate(own_file);
  if (KI_FAILED(st) || !r) return st;
  st = KsKSAReadStackReturn(e, r);
  if (st) item_destroy(nullptr, r, 0x40000001u);
  return st;
}

void ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) item_destroy(nullptr, record->data, 0x40000001u);
  if (record) record->data = nullptr;
}

/* ---- the root's reading and writing ----------------------------------------------------------------------------- */

char *io_peek_name(const char *file) {
  _data v = ki::data_none();
  if (ks_sn_entity_peek(file, nullptr, KI_ENTITY_VAR_NAME, &v) != 0 || v.type != KI_TYPE_STRING) return nullptr;
  return v.value.string;
}

KtStatus io_restore(const char *path, FILE *file, KtNat32 read_flags, _KtEntity **root) {
  *root = ks_sn_entity_restore(path, file, 0, read_flags);
  return *root ? 0 : KI_STATUS_FAIL;
}

KtStatus io_write(_KtEntity *root, FILE *file, KtNat32 option) {
  return ks_sn_entity_write(root, file, sn_file_stream_write, option);
}

KtStatus io_save(_KtEntity *root, const char *file) { return ks_sn_entity_save(root, file, 0); }

}  // namespace

KtStatus ks_sn_archive_declare_ksa_interpreter(void) {
  KcTagIntBase *i = KsKSAInterpreterDeclare(kArchiveTag, "ArchiveEntity", 0, nullptr, ksa_read, ksa_write, ksa_destroy,
                                            nullptr, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(i, kAttrName, "archive_name", KI_TYPE_STRING, 1, nullptr);
  return st | KsKSAInterpreterDeclareAttributeEx(i, kAttrFile, "filename", KI_TYPE_STRING, 0, nullptr);
}

/* ---- the interface --------------------------------------------------------------------------------------------- */

_KtEntity *ks_sn_archive_create(const char *name, const char *file, _KtEntity *root) {
  KtSnArchives *a = state();
  if (!a) return nullptr;
  char *own_name = nullptr;
  if (!name || str()->is_null(name)) {
    own_name = name_of(file, root);
    if (!own_name) return nullptr;
    name = own_name;
  }
  KtArchive *r = nullptr;
  bool made = false;
  auto done = [&](_KtEntity *e) {
    if (own_name) ks_sn_string_deallocate(own_name);
    return e;
  };
  if (!file || str()->is_null(file)) {
    if (!root) return done(nullptr);
    r = sn_archive_of_root(root);
    if (r) {
      ++r->use_count;
    } else {
      // The record is named after its root; the entity keeps the name given.
      char *root_name = name_of(nullptr, root);
      if (!root_name || sn_archive_lookup(root_name)) {
        if (root_name) ks_sn_string_deallocate(root_name);
        return done(nullptr);
      }
      r = record_create(root_name, nullptr, root);
      made = r != nullptr;
      ks_sn_string_deallocate(root_name);
    }
  } else {
    if (!root) {
      // The file must say what the archive is called.
      char *from_file = name_of(file, nullptr);
      if (!from_file) return done(nullptr);
      ks_sn_string_deallocate(from_file);
    }
    r = sn_archive_lookup(file);
    if (r) {
      if (root && root != r->root && sn_archive_replace(r, file) != 0) return done(nullptr);
      ++r->use_count;  // one more holder
    } else {
      r = record_create(file, file, root);
      made = r != nullptr;
    }
  }
  if (!r) return done(nullptr);
  _KtEntity *e = ks_sn_entity_create(name, a->archive_class, r);
  if (!e) {
    // A record made here goes again without the root it was given: that stays the
    // caller's.
    if (made) r->root = nullptr;
    item_destroy(nullptr, r, 0);
    return done(nullptr);
  }
  return done(e);
}

KtStatus ks_sn_archive_destroy(_KtEntity *entity) {
  KtArchive *r = record_of(entity);
  if (!r) return kSnBad;
  char *file = r->file ? ks_sn_string_new(r->file) : nullptr;
  const KtNat32 uses = r->use_count;
  const KtStatus s = ks_sn_entity_destroy(entity, 1);
  if (KI_FAILED(s)) {
    if (file) ks_sn_string_deallocate(file);
    return s;
  }
  KtStatus result = 0;
  if (uses == 1 && file) {
    const char *path = plain(file);
    if (!path || std::remove(path) != 0) result = kSnBad;
  }
  if (file) ks_sn_string_deallocate(file);
  return result;
}

KtStatus ks_sn_archive_save(_KtEntity *entity, const char *file) {
  KtArchive *r = record_of(entity);
  if (!r) r = sn_archive_of_root(entity);
  if (!r) return kSnBad;
  if (!file) return r->root ? sn_archive_save_to_file(r) : 0;
  KtSnArchives *a = state();
  if (!r->root) {
    const KtStatus s = sn_archive_load(r, true);
    if (KI_FAILED(s)) return s;
  }
  return a && a->io.save ? a->io.save(r->root, file) : kSnBad;
}

_KtEntity *ks_sn_archive_lookup(const char *name) {
  KtArchive *r = sn_archive_lookup(name);
  if (r && !r->root) sn_archive_load(r, true);
  if (!r || !r->root) {
    ks_sn_session_output_message(nullptr, "Archive lookup failed for \"%s\"\n", name ? name : "");
    return nullptr;
  }
  return r->root;
}

KtArchive *sn_archive_find_from_entity(const _KtEntity *entity) { return record_of(entity); }

/* ---- the unit ---------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_arciv_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->archives.initialised) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(item_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(item_copy)},
      {KI_ENTITY_CB_FOLLOW, ki::as_func(item_follow)},   {KI_ENTITY_CB_SET_VAR, ki::as_func(item_set_var)},
      {KI_ENTITY_CB_GET_VAR, ki::as_func(item_get_var)}, {KI_ENTITY_CB_ACTION, ki::as_func(item_action)},
      {KI_ENTITY_CB_SAVE, ki::as_func(item_save)},       {KI_ENTITY_CB_RESTORE, ki::as_func(item_restore)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(item_debug)},
  };
  KtSnArchives &a = m->archives;
  a.archive_class = ks_sn_class_register("archive", KI_ENTITY_TYPE_ARCHIVE, static_cast<KtInt32>(kArchiveTag), slots,
                                         kArchiveListId, sizeof(KtArchive), &a.free_list);
  if (!a.archive_class) return kSnNoMemory;
  _data v = ki::data_bits(KI_ENTITY_REMOVE_FLAGS | CLASS_DEFERRED_READ);
  ks_sn_entity_class_set_attrib(a.archive_class, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  a.io = KtSnArchiveIo{io_peek_name, io_restore, io_write, io_save};
  a.initialised = 1;
  return 0;
}

KtStatus ks_sn_arciv_purge(void) {
  KtSnArchives *a = state();
  return a ? KiFreeListPurge(a->free_list) : kSnBad;
}

KtStatus ks_sn_arciv_terminate(void) {
  KtSnArchives *a = state();
  if (!a) return kSnBad;
  // The start-up archives first, then whatever records are left.
  KtApplContext &c = ks_sn_module()->appl.context;
  for (_KtEntity **field : {&c.pre_defined_archive, &c.templates_archive, &c.defaults_archive, &c.previews_archive}) {
    if (*field) ks_sn_entity_destroy(*field, 1);
    *field = nullptr;
  }
  while (a->first) data_destroy(a->first, 0x40000001u);
  a->initialised = 0;
  return 0;
}
