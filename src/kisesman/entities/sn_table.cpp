// Entity tables: small maps from class type to one entity, kept by sessions and
// session views for their current entities. An entry may hold the path of an
// entity in another tree instead, resolved to the entity the first time it is
// asked for.

#include <utility>
#include <vector>

#include "entities/sn_dir.h"

namespace {

// Keeps a hash table from class type to a pointer that is either an entity or an owned path
// string. The path_types mask is the sole record of which one it is, so value and mask bit must
// change together. Getting an entry resolves its path and swaps the entity in; setting and
// expanding go through that same step. Loops over a table work on a snapshot, because resolving
// stores into it.
constexpr KtNat32 kBuckets = 5;

inline void *key_of(KtNat32 type) { return reinterpret_cast<void *>(uintptr_t(type)); }
inline KtNat32 type_of(void *key) { return KtNat32(uintptr_t(key)); }

bool is_path(const KtEntityTable *t, KtNat32 type) {
  return t->path_types != KI_MASK_NONE && ks_sn_mask_flag_in_mask(t->path_types, type) > 0;
}

void free_path(void *path) {
  if (path) ks_sn_string_functions()->dealloc(static_cast<char *>(path));
}

// The entries of a table, taken before anything is stored back.
std::vector<std::pair<KtNat32, void *>> entries_of(const KtEntityTable *t) {
  std::vector<std::pair<KtNat32, void *>> out;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t->entries, &key, &value); more;
       more = KiHashTableGetNext(t->entries, &key, &value))
    out.emplace_back(type_of(key), value);
  return out;
}

}  // namespace

KtStatus ks_sn_entity_table_init(KtEntityTable *table) {
  if (!table) return kSnBad;
  table->entries = KiHashTableCreate(kBuckets);
  table->path_types = KI_MASK_NONE;
  // On failure the entries stay null, which the other calls take as a table not to be used.
  return table->entries ? 0 : kSnNoMemory;
}

_KtEntity *sn_entity_table_update_from_path(KtEntityTable *table, KtNat32 type, const char *path) {
  _KtEntity *e = path ? ks_sn_entity_find_from_path(nullptr, path) : nullptr;
  // A path that does not resolve stays in the table, so the next request tries again.
  if (!e) return nullptr;
  // The store comes before the path is freed, so a failing store leaves the entry whole. The mask
  // bit then has to go, or the entity would be read as a string.
  if (KiHashTableStoreRecord(table->entries, key_of(type), e)) return nullptr;
  free_path(const_cast<char *>(path));
  table->path_types = ks_sn_mask_flag_operation(table->path_types, KI_MASK_SUBTRACTION, type);
  return e;
}

_KtEntity *ks_sn_entity_table_get_entity(KtEntityTable *table, KtNat32 type) {
  if (!table || !table->entries) return nullptr;
  void *value = KiHashTableExtractRecord(table->entries, key_of(type));
  if (is_path(table, type)) return sn_entity_table_update_from_path(table, type, static_cast<const char *>(value));
  return static_cast<_KtEntity *>(value);
}

_KtEntity *ks_sn_entity_table_set_entity(KtEntityTable *table, KtNat32 type, _KtEntity *entity) {
  if (!table || !table->entries) return nullptr;
  // Resolving first means the caller gets back the entity that is displaced, even if it was held
  // as a path until now.
  _KtEntity *old = ks_sn_entity_table_get_entity(table, type);
  if (!old && is_path(table, type)) {
    // The path never resolved: it goes with the entry it stood for.
    free_path(KiHashTableExtractRecord(table->entries, key_of(type)));
    table->path_types = ks_sn_mask_flag_operation(table->path_types, KI_MASK_SUBTRACTION, type);
  }
  if (KiHashTableStoreRecord(table->entries, key_of(type), entity)) return old;
  return old;
}

KtNat32 ks_sn_entity_table_remove_entity(KtEntityTable *table, KtNat32 type, _KtEntity *entity) {
  if (!table || !table->entries || !entity) return 0;
  if (type) {
    // An entry still held as a path never matches here, even if it would lead to this entity.
    if (is_path(table, type) || KiHashTableExtractRecord(table->entries, key_of(type)) != entity) return 0;
  } else {
    // With type 0 the entity is looked for under every type, and the first entry holding it is the
    // one cleared.
    for (const auto &[t, value] : entries_of(table))
      if (value == entity && !is_path(table, t)) {
        type = t;
        break;
      }
    if (!type) return 0;
  }
  // The record stays with a null value, which is why the loops over entries skip nulls.
  KiHashTableStoreRecord(table->entries, key_of(type), nullptr);
  return type;
}

KtStatus ks_sn_entity_table_copy(KtEntityTable *destination, const KtEntityTable *source) {
  if (!destination || !source || !destination->entries || !source->entries) return kSnBad;
  // The mask is replaced as a whole, so the destination should be empty: an entry left in it would
  // be read by the source's mask.
  destination->path_types = source->path_types;
  KtStatus st = 0;
  for (const auto &[type, value] : entries_of(source)) {
    if (!value) continue;
    void *copy = is_path(source, type) ? static_cast<void *>(ks_sn_string_new(static_cast<const char *>(value)))
                                       : static_cast<void *>(ks_sn_entity_copy(static_cast<_KtEntity *>(value), nullptr,
                                                                               KI_ENTITY_COPY_RE_REFERENCE));
    if (!copy) {
      // One failed entry does not stop the others; the errors are gathered in the status.
      st |= kSnNoMemory;
      continue;
    }
    st |= KiHashTableStoreRecord(destination->entries, key_of(type), copy);
  }
  return st;
}

KtInt32 ks_sn_entity_table_expand(KtEntityTable *table, _KtMask mask, KtEntityRef **list) {
  if (!table || !table->entries || !list) return 0;
  KtInt32 n = 0;
  for (const auto &[type, value] : entries_of(table)) {
    // The mask is tested before resolving, so unwanted paths cost no search.
    if (!value || ks_sn_mask_flag_in_mask(mask, type) <= 0) continue;
    _KtEntity *e = ks_sn_entity_table_get_entity(table, type);
    if (!e) continue;
    if (KtEntityRef *r = ks_sn_entity_ref_prepend(*list, e)) {
      *list = r;
      // Only listed entities are counted; unresolved paths and failed nodes are left out.
      ++n;
    }
  }
  return n;
}

// Path strings belong to the table and are freed in any case, whereas entities go only when the
// caller asks.
KtStatus ks_sn_entity_table_destroy(KtEntityTable *table, KtNat32 flags, KtBoolean destroy_entities) {
  if (!table || !table->entries) return kSnBad;
  KtStatus st = 0;
  for (const auto &[type, value] : entries_of(table)) {
    if (!value) continue;
    if (is_path(table, type)) free_path(value);
    else if (destroy_entities) st |= ks_sn_entity_destroy(static_cast<_KtEntity *>(value), flags);
  }
  st |= KiHashTableDestroy(table->entries);
  // A second destroy finds null entries and is refused.
  table->entries = nullptr;
  table->path_types = KI_MASK_NONE;
  return st;
}

KtStatus ks_sn_entity_table_set_path(KtEntityTable *table, KtNat32 type, const char *path) {
  if (!table || !table->entries || !path || !*path) return kSnBad;
  char *copy = ks_sn_string_new(path);
  if (!copy) return kSnNoMemory;
  void *old = KiHashTableExtractRecord(table->entries, key_of(type));
  if (KtStatus st = KiHashTableStoreRecord(table->entries, key_of(type), copy)) {
    free_path(copy);
    return st;
  }
  // The old value is freed only if it was a path, which must be asked before the bit is set below;
  // afterwards an old entity would be freed as a string. An entity displaced here is left alone.
  if (is_path(table, type)) free_path(old);
  table->path_types = ks_sn_mask_flag_operation(table->path_types, KI_MASK_UNION, type);
  return 0;
}
