// Entity tables in object streams. Each entry is a word holding its class type,
// then the entity, or the path of an entity that lives in another session than
// the root being written; a word 0 ends the table. Entries are written in the
// order of their class types.

#include <algorithm>
#include <utility>
#include <vector>

#include "sn_persist.h"
#include "entities/sn_dir.h"

namespace {

// Writes entity tables to a stream and reads them back. The two top bits of the word before an
// entry tell whether a path or nothing follows, and with neither set an entity follows, so class
// types must stay below them. Saving chooses between entity and path by comparing the entity's
// session with the root; restoring puts entries back through the table's own set calls.
constexpr KtNat32 kPathFollows = 0x80000000u, kNothingFollows = 0x40000000u;
constexpr uintptr_t kEveryRoot = 1;  // the marker root: every entity by path

// Hash order is no fit order for a stream, so entries are sorted by type. Null values left by
// removed entities are dropped.
std::vector<std::pair<KtNat32, void *>> sorted_entries(const KtEntityTable *t) {
  std::vector<std::pair<KtNat32, void *>> out;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t->entries, &key, &value); more;
       more = KiHashTableGetNext(t->entries, &key, &value))
    if (value) out.emplace_back(KtNat32(uintptr_t(key)), value);
  std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  return out;
}

bool is_path(const KtEntityTable *t, KtNat32 type) {
  return t->path_types != KI_MASK_NONE && ks_sn_mask_flag_in_mask(t->path_types, type) > 0;
}

}  // namespace

// A null entity writes its word alone: 5 becomes 0x40000005. The entity itself is written when
// there is no root, when it has no session above it, or when that session is the root.
KtStatus ks_sn_entity_save_wrt_root(_KtEntity *entity, KtNat32 word, _KtEntity *root, void *stream) {
  if (!entity) return ks_sn_word_save(word | kNothingFollows, stream);
  _KtEntity *session = ks_sn_entity_get_ancestor(entity, KI_ENTITY_TYPE_SESSION);
  // The marker is only compared as a number; it is no entity and must not be read through.
  const bool every = reinterpret_cast<uintptr_t>(root) == kEveryRoot;
  if (!every && (!root || !session || session == root)) {
    KtStatus st = ks_sn_word_save(word, stream);
    return KI_FAILED(st) ? st : ks_sn_entity_encode(entity, stream);
  }
  char path[kSnPathSize];
  KtStatus st = sn_entity_get_path(entity, 0, path, sizeof path);
  // The path is made before any word goes out, so a failure here leaves the stream as it was.
  if (KI_FAILED(st)) return st;
  st = ks_sn_word_save(word | kPathFollows, stream);
  return KI_FAILED(st) ? st : ks_sn_string_encode(path, stream);
}

// On success at most one of entity and path is set, and the word comes back without its marks. A
// path that is returned becomes the caller's to free.
KtStatus ks_sn_entity_restore_wrt_root(KtNat32 *word, _KtEntity **entity, char **path, void *stream) {
  if (!word || !entity || !path) return kSnBad;
  *entity = nullptr;
  *path = nullptr;
  KtStatus st = ks_sn_word_restore(word, stream);
  if (KI_FAILED(st)) return st;
  if (*word & kNothingFollows) {
    *word &= ~kNothingFollows;
    return 0;
  }
  if (!(*word & kPathFollows)) return ks_sn_entity_decode(entity, stream);
  *word &= ~kPathFollows;
  return ks_sn_string_decode(path, stream);
}

KtStatus ks_sn_entity_table_save(KtEntityTable *table, _KtEntity *root, void *stream) {
  if (!table || !table->entries) return kSnBad;
  for (const auto &[type, value] : sorted_entries(table)) {
    // A type that does not pass is left out silently, without failing the save.
    if (!ks_sn_entity_version_is_valid(nullptr, type)) continue;
    KtStatus st;
    // An unresolved path is written as it stands, with no search for its entity.
    if (is_path(table, type)) {
      st = ks_sn_word_save(type | kPathFollows, stream);
      if (!KI_FAILED(st)) st = ks_sn_string_encode(static_cast<const char *>(value), stream);
    } else {
      st = ks_sn_entity_save_wrt_root(static_cast<_KtEntity *>(value), type, root, stream);
    }
    if (KI_FAILED(st)) return st;
  }
  // Zero can serve as the end only because no entry is written for type 0.
  return ks_sn_word_save(0, stream);
}

KtStatus ks_sn_entity_table_restore(KtEntityTable *table, KtBoolean stop_on_failure, void *stream) {
  if (!table || !table->entries) return kSnBad;
  for (;;) {
    KtNat32 word = 0;
    KtStatus st = ks_sn_word_restore(&word, stream);
    // Without its word the next entry cannot be told, so this failure ends the restore whatever
    // stop_on_failure says. A failed entry is only reported unless that is set.
    if (KI_FAILED(st)) return st;
    if (word == 0) return 0;
    if (word & kPathFollows) {
      char *path = nullptr;
      st = ks_sn_string_decode(&path, stream);
      if (!KI_FAILED(st)) st = path && *path ? ks_sn_entity_table_set_path(table, word & ~kPathFollows, path) : kSnBad;
      // The table took its own copy of the path, so the decoded string is freed either way.
      if (path) ks_sn_string_deallocate(path);
    } else {
      _KtEntity *entity = nullptr;
      st = ks_sn_entity_decode(&entity, stream);
      if (!KI_FAILED(st))
        if (_KtEntity *old = ks_sn_entity_table_set_entity(table, word, entity)) ks_sn_entity_destroy(old, 1);
    }
    if (KI_FAILED(st)) {
      ks_sn_session_output_message(nullptr, "(ks_sn_entity_table_restore) Failed for type %u\n", word);
      if (stop_on_failure) return st;
    }
  }
}
