// The places a session keeps entities in: one repository directory per class under
// its root directory, repositories assigned from elsewhere, directories by kind, and
// the repositories inside the session's copy of the pre-defined archive.

#include <algorithm>
#include <string>
#include <vector>

#include "entities/sn_dir.h"
#include "kigeom.h"
#include "sessions/sn_session.h"

namespace {

constexpr KtNat32 kArchivePathVar = 0x80022u;
constexpr KtNat32 kReferenceFlagsVar = 0x20C002u;
// Takes an entity out of its old parent and puts it into the new one in a single exchange. It
// lacks EXCHANGE_QUIET, which the other attaches here use.
constexpr KtNat32 kMoveMode = EXCHANGE_DETACH | EXCHANGE_ATTACH;
constexpr KtNat32 kReferenceTarget = 0x208003u;

// Compares the directory's children, hidden ones included, and returns the first match. Only the
// list of references is destroyed, so the entity returned still belongs to its directory and the
// caller must not free it.
_KtEntity *named_child(_KtEntity *dir, const char *name, _KtMask mask) {
  if (!dir || !name) return nullptr;
  KtEntityRef *children = nullptr;
  ks_sn_entity_expand(dir, mask, KI_EXPAND_HIDDEN, &children);
  _KtEntity *found = nullptr;
  for (KtEntityRef *r = children; r && !found; r = r->next)
    if (sn_entity_compare_name(r->entity, name) == 0) found = r->entity;
  ks_sn_entity_ref_destroy(children);
  return found;
}

// The standard name of a number, copied out of the temporary ring.
std::string std_name(KtNat32 number) {
  // An unknown number gives an empty string. sn_session_get_repository relies on that to refuse
  // making a directory without a name.
  const char *n = ks_sn_messages_get_std_name(number);
  return n ? std::string(n, sn_str_bytes(n)) : std::string();
}

// Lets a directory take directories (and the classes given) as children too.
void accept_directories(_KtEntity *dir, KtNat32 more = 0) {
  // Null and anything that is not a directory are passed over silently. The current mask is read
  // first and only widened, so classes the directory takes already stay allowed.
  auto *d = dir && sn_type_of(dir) == KI_ENTITY_TYPE_DIRECTORY ? static_cast<KtDirectory *>(dir->item->data) : nullptr;
  if (!d) return;
  _KtMask mask = KI_MASK_NONE;
  ks_sn_dir_get_child_mask(d, &mask);
  mask = ks_sn_mask_flag_operation(mask, KI_MASK_UNION, KI_ENTITY_TYPE_DIRECTORY);
  if (more) mask = ks_sn_mask_flag_operation(mask, KI_MASK_UNION, more);
  ks_sn_dir_set_child_mask(d, mask);
}

// A directory named so under the parent: found among its directories, else (when
// asked) made with the mask and attached, the parent taking directories and `more`.
_KtEntity *child_directory(_KtEntity *parent, const std::string &name, bool create, _KtMask mask, KtNat32 more = 0) {
  // A directory that exists is returned as it is: `mask` and `more` count only when a new one is
  // made.
  _KtEntity *dir = named_child(parent, name.c_str(), ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
  if (dir || !create) return dir;
  dir = ks_sn_directory_create(name.c_str(), mask);
  if (!dir) return nullptr;
  // The parent's mask is widened before the attach, so that the new directory is of a class the
  // parent takes.
  accept_directories(parent, more);
  // Until the attach succeeds nobody owns the new directory, so it has to be destroyed here on
  // failure.
  if (KI_FAILED(ks_sn_entity_exchange(dir, parent, nullptr, EXCHANGE_ATTACH | EXCHANGE_QUIET))) {
    ks_sn_entity_destroy(dir, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  return dir;
}

// Adds a child to a directory with the directory writable for the moment.
KtStatus add_writable(_KtEntity *dir, _KtEntity *child) {
  // The directory ends up read-only whatever the result, and also if it was writable before the
  // call.
  sn_session_set_writable(dir, true);
  const KtStatus st = ks_sn_entity_exchange(child, dir, nullptr, EXCHANGE_ATTACH | EXCHANGE_QUIET);
  sn_session_set_writable(dir, false);
  return st;
}

}  // namespace

// Tries up to three names and takes the first hit: the standard repository name, the class name,
// and for three classes a fixed title. For materials the last attempt is "Materials"; a class
// without such a title ends with null.
_KtEntity *ks_sn_find_entity_from_type(_KtEntity *directory, KtNat32 type) {
  if (!directory) return nullptr;
  if (_KtEntity *e = named_child(directory, std_name(kSnNameRepository + type).c_str(), KI_MASK_ALL_ENTITIES)) return e;
  if (const char *class_name = ks_sn_entity_type_get_name(type))
    if (_KtEntity *e = named_child(directory, ks_sn_ascii_convert(class_name), KI_MASK_ALL_ENTITIES)) return e;
  const char *fallback = type == KI_ENTITY_TYPE_MATERIAL       ? "Materials"
                         : type == KI_ENTITY_TYPE_LIGHT_STUDIO ? "Light Studios"
                         : type == KI_ENTITY_TYPE_RENDER_STYLE ? "render style"
                                                               : nullptr;
  return fallback ? named_child(directory, ks_sn_ascii_convert(fallback), KI_MASK_ALL_ENTITIES) : nullptr;
}

_KtEntity *sn_session_get_repository(KtSnSession *s, KtNat32 type, bool create) {
  if (!s || !type) return nullptr;
  // An assigned repository hides one the session made itself, and a new one is made only when
  // neither table knows the class.
  if (_KtEntity *e = ks_sn_entity_table_get_entity(&s->assigned_repositories, type)) return e;
  if (_KtEntity *e = ks_sn_entity_table_get_entity(&s->created_repositories, type)) return e;
  if (!create || !s->root_directory) return nullptr;
  const std::string name = std_name(kSnNameRepository + type);
  if (name.empty()) return nullptr;
  _KtEntity *dir = ks_sn_directory_create(name.c_str(), ks_sn_mask(type));
  if (!dir) return nullptr;
  // The directory enters the table only after it is attached under the root, so the table never
  // points to one that was destroyed on this path.
  if (KI_FAILED(add_writable(s->root_directory, dir))) {
    ks_sn_entity_destroy(dir, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  ks_sn_entity_table_set_entity(&s->created_repositories, type, dir);
  return dir;
}

KtStatus sn_session_assign_repository(KtSnSession *s, KtNat32 type, _KtEntity *directory) {
  if (!s || !type) return kSnBad;
  _KtEntity *old = ks_sn_entity_table_get_entity(&s->assigned_repositories, type);
  _KtEntity *retired = nullptr;
  // Only a directory the session made itself is retired. One assigned earlier came from elsewhere,
  // so it is replaced in the table and otherwise left alone.
  if (!old) retired = ks_sn_entity_table_get_entity(&s->created_repositories, type);
  // The table is changed before any entity moves, so a lookup made during the question or the
  // moves already finds the new directory.
  ks_sn_entity_table_set_entity(&s->assigned_repositories, type, directory);
  if (retired && retired != directory) {
    KtEntityRef *children = nullptr;
    ks_sn_entity_expand(retired, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &children);
    // The question is put only when there is something to move and somewhere to move it. Any
    // answer other than KI_ANSWER_NO moves the entities; after a no they are still in the old
    // directory when it is destroyed.
    if (children && directory) {
      const char *class_name = ks_sn_entity_type_get_name(type);
      const KtInt32 answer = sn::notify(s->entity, KI_NOTIFY_YES_NO, 208, nullptr,
                                        ks_sn_ascii_convert(class_name ? class_name : "unknown"));
      if (answer != KI_ANSWER_NO)
        for (KtEntityRef *r = children; r; r = r->next) ks_sn_entity_exchange(r->entity, directory, nullptr, kMoveMode);
    }
    ks_sn_entity_ref_destroy(children);
    // The table entry goes before the directory does, so that no lookup can return it while it is
    // being destroyed.
    ks_sn_entity_table_remove_entity(&s->created_repositories, type, retired);
    sn_session_set_writable(s->root_directory, true);
    ks_sn_entity_destroy(retired, KI_ENTITY_DESTROY_RELAXED | KI_ENTITY_DESTROY_FORCE);
    sn_session_set_writable(s->root_directory, false);
  }
  _KtEntity *previous = old ? old : retired;
  // Assigning the directory that is already in force tells nobody.
  if (previous != directory) sn_session_notify_change(s, kSnSessNoteRepository + type, previous, directory);
  return 0;
}

_KtEntity *sn_session_get_pre_defined_repository(KtSnSession *s, KtNat32 type) {
  if (!s || (s->flags & kSnSessNoPreDefined)) return nullptr;
  // Hits are cached, misses are not: a class that was not found is searched for again at the next
  // call. re_resolve_pre_defined uses this method to fill its new table.
  if (_KtEntity *e = ks_sn_entity_table_get_entity(&s->pre_defined_repositories, type)) return e;
  _KtEntity *e = ks_sn_find_entity_from_type(s->pre_defined_archive, type);
  if (e) ks_sn_entity_table_set_entity(&s->pre_defined_repositories, type, e);
  return e;
}

KtStatus ks_sn_session_get_repository_entities(KtSnSession *s, KtNat32 type, KtEntityRef **list) {
  if (!s || !list) return kSnBad;
  *list = nullptr;
  // Asks without creating, so a class without a repository gives an empty list and success. Hidden
  // entities are not asked for here, and the list is the caller's to destroy.
  _KtEntity *repository = sn_session_get_repository(s, type, false);
  if (repository) ks_sn_entity_expand(repository, ks_sn_mask(type), 0, list);
  return 0;
}

KtStatus ks_sn_session_get_repository_primitives(KtSnSession *s, KtNat32 type, _KtGenericReference **list,
                                                 KtNat32 *state) {
  if (!s || !list) return kSnBad;
  *list = nullptr;
  // With no repository the call succeeds with an empty list and leaves `state` unwritten, so a
  // caller that reads it has to set it beforehand.
  _KtEntity *repository = sn_session_get_repository(s, type, false);
  if (!repository) return 0;
  KtEntityRef *entities = nullptr;
  ks_sn_entity_expand(repository, KI_MASK_ALL_ENTITIES, 0, &entities);
  KtNat32 highest = 0;
  _pref *out = nullptr;
  KtStatus st = 0;
  for (KtEntityRef *r = entities; r; r = r->next) {
    KtInt32 ignored = 0;
    // The highest update state of all the entities is kept: states 3, 7 and 5 give 7. Entities
    // without a primitive count here too, although the next step leaves them out of the list.
    highest = std::max(highest, ks_sn_entity_update_state(r->entity, 0, &ignored));
    _data prim = ki::data_none();
    if (ks_sn_entity_get_variable(r->entity, 78u, &prim) != 0 || !prim.value.ptr) continue;
    _pref *node = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(prim.value.ptr));
    if (!node) {
      st = kSnNoMemory;
      break;
    }
    out = KiPrimitiveReferenceAppend(out, node);
  }
  ks_sn_entity_ref_destroy(entities);
  // The output is set only on full success, so a caller never sees half a list.
  if (KI_FAILED(st)) {
    KiPrimitiveReferenceDestroy(out, 0);
    return st;
  }
  *list = out;
  if (state) *state = highest;
  return 0;
}

_KtEntity *ks_sn_session_get_directory(KtSnSession *s, KtNat32 kind, KtNat32 type, KtNat32 count,
                                       const KtNat32 *ids, KtNat32 flags) {
  // Sorted so that the last element is the largest id, which alone names the directory below: ids
  // 5, 12 and 9 lead to kSnNameIdDirectory + 12. Null `ids` gives an empty list whatever `count`
  // says.
  std::vector<KtNat32> sorted(ids ? ids : nullptr, ids ? ids + count : nullptr);
  std::sort(sorted.begin(), sorted.end());
  KtApplContext *a = ks_sn_appl();
  _KtEntity *base = nullptr;
  switch (kind) {
    case 0:
    case 1: {
      KtSnModule *m = ks_sn_module();
      base = m ? (kind == 0 ? m->tree.root_directory : (a ? a->pre_defined_archive : nullptr)) : nullptr;
      break;
    }
    case 2: base = s ? s->root_directory : nullptr; break;
    case 3:
      // The user directory is made on demand, even when the flags do not ask for creation.
      if (s && !s->user_directory) sn_session_make_missing_parts(s);
      base = s ? s->user_directory : nullptr;
      break;
    default: return nullptr;
  }
  if (!base) return nullptr;
  // With neither a class nor ids the base itself is the answer, and the flags play no part.
  if (!type && sorted.empty()) return base;
  // Creation works only below the session's own directories. For the manager's root and the
  // pre-defined archive the bit is ignored and the call only searches.
  const bool create = (flags & 0x1u) && (kind == 2 || kind == 3);
  if (create) sn_session_set_writable(base, true);
  _KtEntity *dir = nullptr;
  if (type) {
    if (kind == 2) {
      // The session's root goes through the repository tables, so an assigned repository is found
      // although it need not lie under the base.
      dir = sn_session_get_repository(s, type, create);
    } else {
      const KtNat32 members[] = {KI_ENTITY_TYPE_DIRECTORY, type};
      dir = child_directory(base, std_name(kSnNameRepository + type), create,
                            ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 2, members), KI_ENTITY_TYPE_SCHEME);
    }
  }
  _KtEntity *under = type ? dir : base;
  if (!sorted.empty() && under) {
    // An id directory is made only for these three classes. For others an existing one is found
    // but a missing one leaves `dir` null, even though the class directory was there.
    const bool may_make = type == 4 || type == 17 || type == 28;
    dir = child_directory(under, std_name(kSnNameIdDirectory + sorted.back()), create && may_make,
                          KI_MASK_ALL_ENTITIES);
  }
  // Goes one level further down, into a directory below the one found. If that is missing and may
  // not be made, the result is null again.
  if ((flags & 0x2u) && dir) dir = child_directory(dir, std_name(kSnNameExtraDirectory), create, KI_MASK_ALL_ENTITIES);
  if (create) sn_session_set_writable(base, false);
  // A second search by class for kinds 0 to 2. It also catches a missing id directory: class 5
  // with id 3 and no directory for the id yields the directory of class 5 itself.
  if (!dir && kind != 3 && type) dir = ks_sn_find_entity_from_type(base, type);
  return dir;
}

KtStatus sn_session_archive_directory(KtSnSession *s, KtNat32 type, _KtEntity **out) {
  if (!s || !out) return kSnBad;
  *out = nullptr;
  // The archives repository is made if needed, and the directory for the class is then looked for
  // inside it. An existing one is returned without a check for its reference.
  _KtEntity *archives = sn_session_get_repository(s, KI_ENTITY_TYPE_ARCHIVE, true);
  if (!archives) return 2;
  _KtEntity *dir = ks_sn_find_entity_from_type(archives, type);
  if (!dir) {
    const std::string name = std_name(kSnNameRepository + type);
    dir = ks_sn_directory_create(name.c_str(), ks_sn_mask(KI_ENTITY_TYPE_ARCHIVE));
    if (!dir) return 2;
    _data hidden = ki::data_bits(KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN);
    // Hidden before it is attached, so it does not appear as a visible child even for a moment.
    ks_sn_entity_set_variable(dir, KI_ENTITY_VAR_WRITEABLE | 0x0009u | KI_ENTITY_VAR_OWNER_ACCESS, &hidden);
    if (KI_FAILED(ks_sn_entity_exchange(dir, archives, nullptr, EXCHANGE_ATTACH | EXCHANGE_QUIET))) {
      ks_sn_entity_destroy(dir, KI_ENTITY_DESTROY_RELAXED);
      return 2;
    }
    _data path = ki::data_none();
    if (s->pre_defined_archive && ks_sn_entity_get_variable(s->pre_defined_archive, kArchivePathVar, &path) == 0 &&
        path.value.string) {
      std::string text(ks_sn_string_to_utf8(path.value.string));
      // Keeps the folder of the pre-defined archive and puts the class's name in place of the
      // file: "a/b/main" with the name "N" gives "a/b/N", and a path without a slash gives just
      // "N". Cutting at the byte '/' is sound in UTF-8, where it never occurs inside a longer
      // character.
      const size_t cut = text.find_last_of('/');
      text = (cut == std::string::npos ? std::string() : text.substr(0, cut + 1)) +
             ks_sn_string_to_utf8(name.c_str());
      _KtEntity *ref = ks_sn_reference_create(std_name(kSnNameArchiveReference).c_str(),
                                              ks_sn_ascii_convert(text.c_str()), nullptr);
      // The reference is an extra: when it cannot be made or attached, the directory is still
      // returned with success.
      if (ref) {
        _data volatile_flag = ki::data_bits(KI_ENTITY_ADD_FLAGS | kSnRefVolatile);
        ks_sn_entity_set_variable(ref, kReferenceFlagsVar, &volatile_flag);
        if (KI_FAILED(ks_sn_entity_exchange(ref, dir, nullptr, EXCHANGE_ATTACH | EXCHANGE_QUIET)))
          ks_sn_entity_destroy(ref, KI_ENTITY_DESTROY_RELAXED);
      }
    }
  }
  *out = dir;
  return 0;
}

// Only places the archive in the archives directory or destroys it there. Merging its contents is
// the work of merge_in and take_out, which are reached through sn_session_archives_changed.
KtStatus sn_session_add_archive(KtSnSession *s, _KtEntity *archive, bool add) {
  if (!s || !archive || !s->pre_defined_archive) return kSnBad;
  if (!add) {
    // Removal is refused for an archive that lies anywhere else, so a caller cannot destroy a
    // foreign entity this way.
    if (!s->archives_directory || ks_sn_entity_get_parent(archive) != s->archives_directory) return kSnBad;
    return ks_sn_entity_destroy(archive, KI_ENTITY_DESTROY_RELAXED | KI_ENTITY_DESTROY_FORCE);
  }
  if (s->archives_directory) {
    KtEntityRef *children = nullptr;
    ks_sn_entity_expand(s->archives_directory, ks_sn_mask(KI_ENTITY_TYPE_ARCHIVE), KI_EXPAND_HIDDEN, &children);
    char name[kSnNameSize];
    ks_sn_entity_get_raw_name(archive, name);
    bool clash = false;
    // Two archives of one name are not allowed side by side. The newcomer is refused with a
    // warning and stays where it was.
    for (KtEntityRef *r = children; r && !clash; r = r->next) clash = sn_entity_compare_name(r->entity, name) == 0;
    ks_sn_entity_ref_destroy(children);
    if (clash) {
      sn::notify(s->entity, KI_NOTIFY_WARNING, 212, nullptr, ks_sn_entity_get_name_for_output(archive));
      return kSnBad;
    }
  } else {
    // The first archive brings the directory with it. It is recorded in the session only after the
    // attach succeeded, and the move at the end needs that record as its target.
    _KtEntity *dir = ks_sn_directory_create(std_name(kSnNameArchives).c_str(), ks_sn_mask(KI_ENTITY_TYPE_ARCHIVE));
    if (!dir) return kSnNoMemory;
    if (KI_FAILED(sn_session_attach(s, dir))) {
      ks_sn_entity_destroy(dir, KI_ENTITY_DESTROY_RELAXED);
      return kSnNoMemory;
    }
    s->archives_directory = dir;
    _data protect = ki::data_bits(KI_ENTITY_ADD_FLAGS | KI_ENTITY_PROTECTED);
    ks_sn_entity_set_variable(dir, KI_ENTITY_VAR_WRITEABLE | 0x0009u | KI_ENTITY_VAR_OWNER_ACCESS, &protect);
    sn_session_notify_change(s, kSnSessVarArchives, nullptr, dir);
  }
  return ks_sn_entity_exchange(archive, s->archives_directory, nullptr, kMoveMode);
}

/* ---- the pre-defined archive and the archives merged into it ------------------------------------------ */

namespace {

// Merge modes: a reference-tree copy of the archive (owners kept) into the session's
// own pre-defined archive, or, the first time, into a reference-tree copy of the copy
// it took of the manager's, which becomes its own.
constexpr KtNat32 kMergeIntoOwn = kSnMergeKeepOwners | kSnMergeTreeCopy;
constexpr KtNat32 kMergeIntoNew = kSnMergeKeepOwners | kSnMergeIntoCopy | kSnMergeTreeCopy;
constexpr KtNat32 kDropFlags = KI_ENTITY_DESTROY_RELAXED | KI_ENTITY_DESTROY_FORCE;

// Puts `fresh` in the pre-defined archive's place; the one it replaces is the caller's
// to destroy once nothing looks into it any more.
_KtEntity *replace_pre_defined(KtSnSession *s, _KtEntity *fresh) {
  _KtEntity *old = s->pre_defined_archive;
  if (old) {
    // The bit is raised just for the detach and then set back to its earlier value, so a caller
    // that had it raised already still finds it raised.
    const KtNat32 saved = s->flags & kSnSessInternalAttach;
    s->flags |= kSnSessInternalAttach;
    ks_sn_entity_exchange(old, nullptr, nullptr, EXCHANGE_DETACH | EXCHANGE_QUIET);
    s->flags = (s->flags & ~kSnSessInternalAttach) | saved;
    s->pre_defined_archive = nullptr;
  }
  // With a null `fresh` the place is left empty, as take_out needs before the unmerged archive is
  // attached again.
  if (fresh && !KI_FAILED(sn_session_attach(s, fresh))) s->pre_defined_archive = fresh;
  return old;
}

// The cached pre-defined repositories looked up again in the archive now in force; a
// repository that changed is told (205). The old table goes without its entities.
void re_resolve_pre_defined(KtSnSession *s) {
  // The old table is set aside by struct copy. If no new one can be made it is put back, and the
  // cache goes on as before.
  KtEntityTable old = s->pre_defined_repositories;
  if (KI_FAILED(ks_sn_entity_table_init(&s->pre_defined_repositories))) {
    s->pre_defined_repositories = old;
    return;
  }
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = old.entries ? KiHashTableGetFirst(old.entries, &key, &value) : 0; more;
       more = KiHashTableGetNext(old.entries, &key, &value)) {
    const auto type = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(key));
    // The lookup fills the new table while the walk runs over the old one, so the table being
    // walked is not changed. Classes never asked for stay out of the cache.
    _KtEntity *now = sn_session_get_pre_defined_repository(s, type);
    // Compares addresses and passes the old entity on, so the callers must keep the replaced
    // archive alive until this is done.
    if (now != value)
      sn_session_notify_change(s, kSnSessNotePreDefined + type, static_cast<_KtEntity *>(value), now);
  }
  if (old.entries) ks_sn_entity_table_destroy(&old, 0, 0);
}

// Walks up the parents; the root itself counts as inside, and a null entity does not.
bool inside(const _KtEntity *e, const _KtEntity *root) {
  for (; e; e = e->parent)
    if (e == root) return true;
  return false;
}

// Inside the pre-defined archive: the references whose target is gone or lies in the
// archive taken out, then (deepest first) the directories left empty. The top one stays.
void prune(_KtEntity *dir, const _KtEntity *removed_root, bool top) {
  KtEntityRef *children = nullptr;
  ks_sn_entity_expand(dir, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &children);
  for (KtEntityRef *r = children; r; r = r->next) {
    _KtEntity *child = r->entity;
    const KtNat32 type = sn_type_of(child);
    if (type == KI_ENTITY_TYPE_DIRECTORY) {
      // Children go first, so emptiness travels upwards: when the only reference in A/B is
      // removed, B is found empty and destroyed, and then A is. A directory that was empty
      // beforehand goes as well.
      prune(child, removed_root, false);
    } else if (type == KI_ENTITY_TYPE_REFERENCE) {
      _data target = ki::data_none();
      if (ks_sn_entity_get_variable(child, kReferenceTarget, &target) != 0 || !target.value.ptr ||
          inside(static_cast<const _KtEntity *>(target.value.ptr), removed_root))
        ks_sn_entity_destroy(child, kDropFlags);
    }
  }
  ks_sn_entity_ref_destroy(children);
  if (top || sn_type_of(dir) != KI_ENTITY_TYPE_DIRECTORY) return;
  if (ks_sn_dir_is_empty(static_cast<KtDirectory *>(dir->item->data))) ks_sn_entity_destroy(dir, kDropFlags);
}

KtStatus merge_in(KtSnSession *s, _KtEntity *archive) {
  // The entity is already in the archives directory at this point, so refusing it means destroying
  // it.
  if (sn_type_of(archive) != KI_ENTITY_TYPE_ARCHIVE) {
    sn::notify(s->entity, KI_NOTIFY_WARNING, 214, nullptr, ks_sn_entity_get_name_for_output(archive),
               static_cast<const void *>(archive));
    ks_sn_entity_destroy(archive, kDropFlags);
    return kSnBad;
  }
  if (!s->pre_defined_archive) return kSnBad;
  const _KtMask directories = ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY);
  _KtEntity *old = nullptr;
  // From the second archive on, the session's own copy is merged into directly. The first time the
  // merge yields a new archive, which takes the old one's place; the flag set with it makes
  // session_write store both parts.
  if (s->flags & kSnSessArchiveModified) {
    if (!ks_sn_entity_merge(s->pre_defined_archive, archive, directories, kMergeIntoOwn)) return kSnBad;
  } else {
    _KtEntity *merged = ks_sn_entity_merge(s->pre_defined_archive, archive, directories, kMergeIntoNew);
    if (!merged) return kSnBad;
    s->flags |= kSnSessArchiveModified;
    old = replace_pre_defined(s, merged);
  }
  // The lookup comes before the old archive is destroyed, because the cached repositories it
  // compares and reports still lie in that archive.
  re_resolve_pre_defined(s);
  if (old) ks_sn_entity_destroy(old, kDropFlags);
  return 0;
}

KtStatus take_out(KtSnSession *s, _KtEntity *archive) {
  if (!(s->flags & kSnSessArchiveModified)) return kSnBad;
  // Only archives were merged in: anything else refused on its way in leaves nothing.
  if (sn_type_of(archive) != KI_ENTITY_TYPE_ARCHIVE) return 0;
  KtEntityRef *left = nullptr;
  // Only the number is wanted, so the list is freed at once. It decides between thinning out the
  // merged archive and going back to the unmerged one.
  const KtInt32 count = ks_sn_entity_expand(s->archives_directory, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &left);
  ks_sn_entity_ref_destroy(left);
  if (count < 0) return kSnBad;
  _KtEntity *old = nullptr;
  if (count > 0) {
    _data root = ki::data_none();
    const KtStatus st = ks_sn_entity_get_variable(archive, KI_ENTITY_VAR_TARGET, &root);
    if (st != 0) return st;
    if (!root.value.ptr) return kSnBad;
    // With other archives left nothing is merged afresh: what refers to the contents of the
    // removed archive is pruned from the session's copy.
    if (s->pre_defined_archive) prune(s->pre_defined_archive, static_cast<const _KtEntity *>(root.value.ptr), true);
  } else {
    _KtEntity *dir = s->archives_directory;
    // Told before the drop, while the directory still exists for the listeners to look at.
    sn_session_notify_change(s, kSnSessVarArchives, dir, nullptr);
    sn_session_drop(&s->archives_directory, KI_ENTITY_DESTROY_FORCE);
    old = replace_pre_defined(s, nullptr);
    // The session is unmerged again, so the next archive takes the first-time path in merge_in and
    // gets a new copy.
    s->flags &= ~kSnSessArchiveModified;
    sn_session_attach_pre_defined(s);
  }
  re_resolve_pre_defined(s);
  if (old) ks_sn_entity_destroy(old, kDropFlags);
  return 0;
}

}  // namespace

bool sn_session_archives_changed(_KtEntity *entity, _KtEntity *new_parent, _KtEntity *old_parent, KtNat32 mode) {
  KtSnSessions *p = sn_sessions();
  if (!p || !entity) return false;
  for (KtNat32 i = 0; i < p->all.count; ++i) {
    KtSnSession *s = *static_cast<KtSnSession **>(ks_sn_variable_array_at(&p->all, i));
    // A move within the same parent changes nothing that was merged, and a session without an
    // archives directory cannot be concerned.
    if (!s || !s->archives_directory || new_parent == old_parent) continue;
    // The first session whose directory is involved handles the change and ends the search. The
    // result says that an archives directory was concerned, not that the merge succeeded.
    if ((mode & EXCHANGE_ATTACH) && new_parent == s->archives_directory) {
      merge_in(s, entity);
      return true;
    }
    if ((mode & EXCHANGE_DETACH) && old_parent == s->archives_directory) {
      take_out(s, entity);
      return true;
    }
  }
  return false;
}
