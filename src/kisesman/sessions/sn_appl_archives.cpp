// The start-up files of the application context: the pre-defined, templates and
// defaults archives, each the merge of the numbered archive files of one folder of
// the session data folder (the pre-defined one first tries "kspda.ksa"), the
// previews archive, and the icons of the entity classes.

#include <cstdio>
#include <cstring>
#include <vector>

#include "ki_image.h"
#include "ki_sesman.h"
#include "kiobject.h"
#include "sn_archive_entity.h"
#include "sn_persist.h"
#include "sessions/sn_appl.h"

namespace {

constexpr KtNat32 kVarArchiveName = 0x508001u, kVarArchiveFlags = 0x50C003u;
constexpr KtNat32 kControlDeferredRead = 0x170013u;
constexpr KtNat32 kMergedSearch = 0x80000480u;  // the first folder of context 0 only, the name as given
constexpr KtNat32 kLastNumber = 998;
constexpr KtNat32 kPreDefinedName = 1000, kTemplatesName = 998, kDefaultsName = 999, kPreviewsName = 992;

constexpr const char *kMergedBases[] = {"ksarca", "ksbrio",  "kscoda", "ksdune", "ksecho", "ksfolio",
                                        "ksglade", "kshaven", "ksiota", "ksjade", "kskite", "ksloom",
                                        "ksmotif", "ksnova", "ksopal", "ksprism", "ksquill", "ksrune"};

// The class icons: a count, then pairs of a class name and its image.
constexpr KtNat32 kClassImagesSearch = 0x10004u;  // read, search context 0
constexpr KtNat32 kClassImagesFailed = 52;
// The object I/O manager's call interface, by id.
constexpr KtNat32 kObjectOpen = 0x95041Du, kObjectClose = 0x95041Cu, kObjectRead = 0x950008u;
using ObjectOpenFn = KtStatus (*)(void *, KtNat32);
using ObjectCloseFn = KtStatus (*)(void *);
using ObjectReadFn = KtStatus (*)(void *, _lob_struct *);

KtApplContext *context() { return ks_sn_appl(); }

bool archive_name(KtNat32 number, char (&name)[kSnPathSize]) {
  return ks_sn_messages_make_name(KI_SN_TABLE_SESMAN, number, name, sizeof name) == 0;
}

// The archive takes the name of its root (the first name stays its original one).
void take_root_name(_KtEntity *archive) {
  _data empty = ki::data_string(ks_sn_string_get_constant(""));
  ks_sn_entity_set_variable(archive, kVarArchiveName, &empty);
}

// "<folder>/<rest>" in the session manager's string type.
bool file_in(const char *folder, const char *rest, char (&out)[kSnPathSize]) {
  char plain[kSnPathSize];
  const int n = std::snprintf(plain, sizeof plain, "%s/%s", folder, rest);
  if (n < 0 || static_cast<size_t>(n) >= sizeof plain) return false;
  return sn_str_copy(out, sizeof out, ks_sn_ascii_convert(plain));
}

_KtEntity *named_child(_KtEntity *directory, const char *name) {
  const auto *d = static_cast<KtDirectory *>(directory->item->data);
  char child_name[kSnPathSize];
  for (_KtEntity *c = d ? d->first_child : nullptr; c; c = c->next_sibling)
    if (ks_sn_entity_get_name(c, child_name) == 0 && ks_sn_string_functions()->compare(child_name, name, -1) == 0)
      return c;
  return nullptr;
}

bool is_directory(const _KtEntity *e) { return sn_type_of(e) == KI_ENTITY_TYPE_DIRECTORY; }

// Folds the children of `source` into `target`: a directory meets a directory of
// its name by merging into it, anything else replaces its namesake. The emptied
// source is destroyed.
KtStatus merge_into(_KtEntity *target, _KtEntity *source) {
  if (!is_directory(target) || !is_directory(source)) return KI_STATUS_FAIL;
  std::vector<_KtEntity *> children;
  for (_KtEntity *c = static_cast<KtDirectory *>(source->item->data)->first_child; c; c = c->next_sibling)
    children.push_back(c);
  KtStatus st = 0;
  char name[kSnPathSize];
  for (_KtEntity *c : children) {
    _KtEntity *old = ks_sn_entity_get_name(c, name) == 0 ? named_child(target, name) : nullptr;
    if (old && is_directory(old) && is_directory(c)) {
      st |= merge_into(old, c);
      continue;
    }
    if (old) st |= ks_sn_entity_destroy(old, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
    if (KI_FAILED(st)) return st;
    st |= ks_sn_entity_exchange(c, target, nullptr, 0x30000u | EXCHANGE_AFTER | EXCHANGE_QUIET);
    if (KI_FAILED(st)) return st;
  }
  return ks_sn_entity_destroy(source, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
}

// The merged root of one folder's archives, or none when the folder holds none.
KtStatus create_merged(const char *folder, _KtEntity **root) {
  *root = nullptr;
  for (const char *base : kMergedBases) {
    for (KtNat32 i = 1; i <= kLastNumber; ++i) {
      char number[kSnPathSize], file[kSnPathSize];
      std::snprintf(number, sizeof number, "%s%03u.ksa", base, static_cast<unsigned>(i));
      if (!file_in(folder, number, file)) break;
      _KtEntity *e = ks_sn_entity_restore(file, nullptr, kMergedSearch, 0);
      if (!e) break;  // numbering is contiguous: the next base name follows
      if (!*root) {
        *root = e;
        continue;
      }
      if (KI_FAILED(merge_into(*root, e))) {
        ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
        return kSnUnread;
      }
      ks_sn_session_output_message(nullptr, "Merged \"%s\"\n", sn_entity_name_get_name_for_output(file));
    }
  }
  return 0;
}

// The archive of one folder's merged archives under the name of a message.
KtStatus load_merged(_KtEntity *&field, const char *folder, KtNat32 name_message) {
  char name[kSnPathSize];
  if (!archive_name(name_message, name)) return KI_STATUS_FAIL;
  _KtEntity *root = nullptr;
  if (KI_FAILED(create_merged(folder, &root)) && root) {
    // A merge that failed makes no archive.
    ks_sn_entity_destroy(root, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
    root = nullptr;
  }
  if (root) {
    _data pre_defined = ki::data_string(name);
    ks_sn_entity_set_variable(root, KI_ENTITY_VAR_NAME, &pre_defined);
    field = ks_sn_archive_create(name, nullptr, root);
    if (!field) ks_sn_entity_destroy(root, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
  }
  if (field) take_root_name(field);
  return field ? 0 : KI_STATUS_FAIL;
}

// Frees what an object read holds when nobody took it.
void drop_object(_lob_struct &object) {
  if (object.type == KI_DATA_OBJECT_STRING) KiDeallocate(object.value.ptr);
  if (object.type == KI_DATA_OBJECT_IMAGE && object.value.ptr) KiImageDestroy(static_cast<KtImage *>(object.value.ptr));
  object.value.ptr = nullptr;
}

// Reads the count and the pairs from the open file; 0x20000012 for an object of
// another type, a failing read's own status.
KtStatus read_class_images(FILE *file) {
  auto open = ki::callback<ObjectOpenFn>(kObjectOpen);
  auto read = ki::callback<ObjectReadFn>(kObjectRead);
  auto close = ki::callback<ObjectCloseFn>(kObjectClose);
  if (!open || !read || !close) return kSnBad;
  KtStatus st = open(file, KI_STREAM_READ);
  if (KI_FAILED(st)) return st;
  _lob_struct count{};
  st = read(file, &count);
  if (!KI_FAILED(st) && count.type != KI_DATA_OBJECT_NAT32) {
    drop_object(count);
    st = kSnBad;
  }
  for (KtNat32 i = 0, n = KI_FAILED(st) ? 0 : count.value.nat32; i < n; ++i) {
    _lob_struct name{}, image{};
    st = read(file, &name);
    if (!KI_FAILED(st) && name.type != KI_DATA_OBJECT_STRING) st = kSnBad;
    if (!KI_FAILED(st)) st = read(file, &image);
    if (!KI_FAILED(st) && image.type != KI_DATA_OBJECT_IMAGE) st = kSnBad;
    // A name no class has is passed over; the image is then dropped.
    if (!KI_FAILED(st) && ks_sn_entity_class_init_image(static_cast<const char *>(name.value.ptr), image.value.ptr) == 0)
      image.value.ptr = nullptr;
    drop_object(image);
    drop_object(name);
    if (KI_FAILED(st)) break;
  }
  close(file);
  return st;
}

}  // namespace

KtStatus ks_sn_appl_load_entity_class_images(void) {
  FILE *file = nullptr;
  KtStatus st = ks_sn_file_open(ks_sn_ascii_convert("ksentycl.lob"), kClassImagesSearch, nullptr, &file, nullptr);
  if (!KI_FAILED(st) && file) st = read_class_images(file);
  if (file) ks_sn_file_close(nullptr, file);
  if (KI_FAILED(st) || !file) {
    sn::notify(nullptr, KI_NOTIFY_WARNING, kClassImagesFailed, nullptr);
    if (!KI_FAILED(st)) st = KI_STATUS_FAIL;
  }
  return st;
}

KtStatus sn_appl_create_merged_archive(const char *folder, _KtEntity **root) {
  if (!folder || !root) return kSnBad;
  return create_merged(folder, root);
}

KtStatus ks_sn_appl_load_pre_defined_archive(KtNat32 options) {
  KtApplContext *c = context();
  if (!c || c->pre_defined_archive || !(options & KI_SESMAN_LOAD_PRE_DEFINED)) return kSnBad;
  SnCurrentUserScope as_loader(c, kSnPreDefinedOwner);  // the loaded entities belong to user 2 of group 2
  if (!(options & KI_SESMAN_PRE_DEFINED_OPTION)) {
    char name[kSnPathSize], file[kSnPathSize];
    if (archive_name(kPreDefinedName, name) && sn_str_copy(file, sizeof file, ks_sn_ascii_convert("kspda.ksa")))
      c->pre_defined_archive = ks_sn_archive_create(name, file, nullptr);
    if (c->pre_defined_archive) {
      take_root_name(c->pre_defined_archive);
      return 0;
    }
  }
  return load_merged(c->pre_defined_archive, "archives", kPreDefinedName);
}

KtStatus ks_sn_appl_load_templates_archive(void) {
  KtApplContext *c = context();
  if (!c || c->templates_archive) return kSnBad;
  SnCurrentUserScope as_loader(c, kSnPreDefinedOwner);  // the loaded entities belong to user 2 of group 2
  return load_merged(c->templates_archive, "templates", kTemplatesName);
}

KtStatus ks_sn_appl_load_defaults_archive(void) {
  KtApplContext *c = context();
  if (!c || c->defaults_archive) return kSnBad;
  SnCurrentUserScope as_loader(c, kSnPreDefinedOwner);  // the loaded entities belong to user 2 of group 2
  return load_merged(c->defaults_archive, "defaults", kDefaultsName);
}

KtStatus ks_sn_appl_load_previews_archive(void) {
  KtApplContext *c = context();
  if (!c || c->previews_archive) return kSnBad;
  char name[kSnPathSize], file[kSnPathSize];
  if (!archive_name(kPreviewsName, name) || !file_in("archives", "kspreviews.ksa", file)) return kSnBad;
  // Read in full: deferred reading is off for the load and put back after it.
  _data deferred = ki::data_none();
  const bool restore = KiControlGet(kControlDeferredRead, &deferred) == 0;
  if (restore) {
    _data off = ki::data_bool(0);
    KiControlSet(kControlDeferredRead, &off);
  }
  c->previews_archive = ks_sn_archive_create(name, file, nullptr);
  if (c->previews_archive) {
    ks_sn_entity_update_state(c->previews_archive, 0, nullptr);
    _data writable = ki::data_bits(0x80000001u);  // remove the read-only flag
    ks_sn_entity_set_variable(c->previews_archive, kVarArchiveFlags, &writable);
    take_root_name(c->previews_archive);
  }
  if (restore) KiControlSet(kControlDeferredRead, &deferred);
  return c->previews_archive ? 0 : kSnBad;
}
