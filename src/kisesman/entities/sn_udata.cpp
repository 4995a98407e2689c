// User data on entities: named typed values in one block of slots per item (the
// first slot is the header holding the number of entry slots), their set and get
// rules with the resize and listing selectors, copies, the entity-level calls with
// their inheritance through ancestors, the choice of archive element per slot, and
// the unit with its name-listing buffer.

#include <climits>
#include <cstring>
#include <vector>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kStoredInverted = 0x4u;
constexpr KtNat32 kInheritable = 0x1u;
constexpr KtNat32 kListedBits = kInheritable | kStoredInverted;
constexpr KtNat32 kNamesPerBlock = 32;
constexpr KtInt32 kNameCharacters = 31;
constexpr size_t kNameBytes = 32 * MB_LEN_MAX;  // 32 characters of any string type
constexpr KtInt32 kUserDataTag = 0x17006E, kUserDataImageTag = 0x17006F;
constexpr KtNat32 kInterpreterWrite = 0x960436u;
constexpr KtNat32 kWarning = 4;

typedef KtStatus (*KtInterpreterWriteFunc)(KtInt32 tag, void *writer, KtNat32 slot, KtNat32 zero, void *object);

KtSnUserDataState *state() {
  KtSnModule *m = ks_sn_module();
  return m && m->udata.initialised ? &m->udata : nullptr;
}

const KtGStringFuncs *strings() { return ks_sn_string_functions(); }

bool is_key(const char *key) { return reinterpret_cast<uintptr_t>(key) <= 2; }

KtNat32 slot_count(KtUserDataList l) { return l ? l[0].value.value.nat32 : 0; }
KtUserData *slot_at(KtUserDataList l, KtNat32 i) { return &l[1 + i]; }

bool same_name(const char *a, const char *b) {
  const size_t n = sn_str_bytes(a);
  return n == sn_str_bytes(b) && std::memcmp(a, b, n) == 0;
}

void free_text(char *&s) {
  if (s) strings()->dealloc(s);
  s = nullptr;
}

// A private copy of a value: strings with text are copied, everything else (an image
// among them) is taken as it is.
bool copy_value(const _data *value, _data *out) {
  *out = value ? *value : ki::data_none();
  if (out->type == KI_TYPE_STRING && out->value.string) {
    out->value.string = ks_sn_string_new(value->value.string);
    if (!out->value.string) return false;
  }
  return true;
}

void clean_value(_data *value) {
  if (value->type == KI_TYPE_STRING) free_text(value->value.string);
  *value = ki::data_none();
}

void clean_slot(KtUserData *s) {
  free_text(s->name);
  clean_value(&s->value);
  s->flags = 0;
  s->unknown_elements = nullptr;
}

// Fills an empty slot; false (the slot still empty) when a copy cannot be made.
bool init_slot(KtUserData *s, const char *name, KtNat32 flags, const _data *value) {
  _data copy;
  if (!copy_value(value, &copy)) return false;
  s->name = ks_sn_string_new(name);
  if (!s->name) {
    clean_value(&copy);
    return false;
  }
  s->value = copy;
  s->flags = flags;
  s->unknown_elements = nullptr;
  return true;
}

// The block resized to n entry slots (new slots empty); false when it cannot grow.
bool resize(KtUserDataList *list, KtNat32 n) {
  const KtNat32 old = slot_count(*list);
  auto *block = static_cast<KtUserData *>(ks_sn_reallocate(*list, (n + 1) * static_cast<KtNat32>(sizeof(KtUserData))));
  if (!block) return false;
  if (!*list) std::memset(block, 0, sizeof(KtUserData));
  for (KtNat32 i = old; i < n; ++i) std::memset(&block[1 + i], 0, sizeof(KtUserData));
  block[0].value = ki::data_nat32(n);
  *list = block;
  return true;
}

void destroy_list(KtUserDataList *list) {
  for (KtNat32 i = 0; i < slot_count(*list); ++i) clean_slot(slot_at(*list, i));
  KiDeallocate(*list);
  *list = nullptr;
}

/* ---- the name-listing buffer ---------------------------------------------------------------- */

bool listed(const KtSnUserDataState *u, const char *name) {
  for (KtNat32 i = 0; i < u->name_count; ++i)
    if (same_name(u->names[i], name)) return true;
  return false;
}

bool add_name(KtSnUserDataState *u, const char *name) {
  if (u->name_count == u->name_capacity) {
    auto *block = static_cast<char *>(KiAllocate(kNamesPerBlock * kNameBytes));
    if (!block) return false;
    auto **blocks = static_cast<char **>(ks_sn_reallocate(u->blocks, (u->block_count + 1) * sizeof(char *)));
    if (!blocks) {
      KiDeallocate(block);
      return false;
    }
    u->blocks = blocks;
    auto **names = static_cast<char **>(ks_sn_reallocate(u->names, (u->name_capacity + kNamesPerBlock) * sizeof(char *)));
    if (!names) {
      KiDeallocate(block);
      return false;
    }
    u->names = names;
    u->blocks[u->block_count++] = block;
    for (KtNat32 i = 0; i < kNamesPerBlock; ++i) u->names[u->name_capacity + i] = block + i * kNameBytes;
    u->name_capacity += kNamesPerBlock;
  }
  char *slot = u->names[u->name_count];
  const KtGStringFuncs *f = strings();
  if (f->size(name, nullptr) > kNameCharacters) {
    f->ncopy(slot, name, kNameCharacters);
    f->set_char(f->offset(slot, kNameCharacters), 0);
  } else {
    f->copy(slot, name);
  }
  ++u->name_count;
  return true;
}

}  // namespace

/* ---- lists ------------------------------------------------------------------------------------ */

KtUserData *sn_user_data_find(KtUserDataList list, const char *name, bool allow_empty) {
  for (KtNat32 i = 0; i < slot_count(list); ++i) {
    KtUserData *s = slot_at(list, i);
    if (!s->name) return allow_empty ? s : nullptr;
    if (same_name(s->name, name)) return s;
  }
  return nullptr;
}

KtStatus ks_sn_user_data_set_value(KtUserDataList *list, const char *key, KtNat32 flags, const _data *value) {
  if (!list) return kSnBad;
  if (key == KI_SN_UDATA_NAMES) return kSnBad;
  if (is_key(key)) {
    if (!value || value->type != KI_TYPE_NAT32) return kSnBad;
    const KtNat32 n = value->value.nat32;
    if (n == 0) {
      if (!*list) return kSnBad;
      destroy_list(list);
      return 0;
    }
    if (n <= slot_count(*list)) return kSnBad;
    return resize(list, n) ? 0 : kSnNoMemory;
  }
  KtUserData *s = sn_user_data_find(*list, key, true);
  if (!value) {  // a delete
    if (!s || !s->name) return kSnBad;
    const KtNat32 n = slot_count(*list);
    const KtNat32 at = static_cast<KtNat32>(s - slot_at(*list, 0));
    clean_slot(s);
    if (n == 1) {
      KiDeallocate(*list);
      *list = nullptr;
      return 0;
    }
    std::memmove(s, s + 1, (n - at - 1) * sizeof(KtUserData));
    (*list)[0].value = ki::data_nat32(n - 1);
    if (auto *smaller = static_cast<KtUserData *>(KiReallocate(*list, n * static_cast<KtNat32>(sizeof(KtUserData)))))
      *list = smaller;  // a failure keeps the larger block
    return 0;
  }
  if (s && s->name) {
    _data copy;
    if (!copy_value(value, &copy)) return kSnNoMemory;
    clean_value(&s->value);
    s->value = copy;
    return 0;
  }
  if (s) return init_slot(s, key, flags, value) ? 0 : kSnNoMemory;
  const KtNat32 n = slot_count(*list);
  const bool made = *list == nullptr;
  if (!resize(list, n + 1)) return kSnNoMemory;
  if (init_slot(slot_at(*list, n), key, flags, value)) return 0;
  // The new slot stays empty: it goes again.
  if (made) {
    KiDeallocate(*list);
    *list = nullptr;
  } else {
    (*list)[0].value = ki::data_nat32(n);
  }
  return kSnNoMemory;
}

KtStatus ks_sn_user_data_get_value(KtUserDataList list, const char *key, KtNat32 flags, _data *out) {
  if (!out) return kSnBad;
  if (key == KI_SN_UDATA_SLOTS) {
    *out = ki::data_nat32(slot_count(list));
    return 0;
  }
  if (key == KI_SN_UDATA_ENTRIES) {
    KtNat32 n = 0;
    while (n < slot_count(list) && slot_at(list, n)->name) ++n;
    *out = ki::data_nat32(n);
    return 0;
  }
  if (key == KI_SN_UDATA_NAMES) {
    KtSnUserDataState *u = state();
    if (!u) return kSnBad;
    const bool gathering = flags & kInheritable;
    if (!gathering) u->name_count = 0;
    for (KtNat32 i = 0; i < slot_count(list); ++i) {
      const KtUserData *s = slot_at(list, i);
      if (!s->name) break;
      if (gathering && ((s->flags & kListedBits) != (flags & kListedBits) || listed(u, s->name))) continue;
      if (!add_name(u, s->name)) return kSnNoMemory;
    }
    *out = ki::data_none();
    out->type = KI_TYPE_POINTER_ARRAY;
    out->value.array.count = u->name_count;
    out->value.array.elements = u->names;
    return 0;
  }
  const KtUserData *s = sn_user_data_find(list, key, false);
  if (!s || ((flags & kInheritable) && !(s->flags & kInheritable))) return KI_STATUS_FAIL;
  *out = s->value;
  return 0;
}

KtStatus ks_sn_user_data_copy(KtUserDataList list, KtUserDataList *out) {
  if (!out) return kSnBad;
  *out = nullptr;
  if (!list) return 0;
  const KtNat32 n = slot_count(list);
  if (!resize(out, n)) return kSnNoMemory;
  for (KtNat32 i = 0; i < n; ++i) {
    const KtUserData *s = slot_at(list, i);
    if (s->name && !init_slot(slot_at(*out, i), s->name, s->flags, &s->value)) return kSnNoMemory;
  }
  return 0;
}

KtStatus ks_sn_user_data_ksa_write_all(void *writer, KtUserDataList list, KtNat32) {
  auto write = reinterpret_cast<KtInterpreterWriteFunc>(KiCallBackGet(kInterpreterWrite));
  KtStatus s = 0;
  for (KtNat32 i = 0; i < slot_count(list); ++i) {
    KtUserData *slot = slot_at(list, i);
    if (!slot->name) continue;
    KtInt32 tag = kUserDataTag;
    if (slot->value.type == KI_TYPE_POINTER) {
      if (!(slot->flags & KI_USER_DATA_IMAGE)) {
        // A pointer the archive cannot know the meaning of is not written.
        char text[kSnTextSize];
        if (ks_sn_string_sprintf(text, sizeof text,
                                 ks_sn_string_get_constant("User data \"%s\" holds a pointer, not an image: not written\n"),
                                 slot->name) == 0)
          sn::notify(nullptr, KI_NOTIFY_WARNING, kWarning, nullptr, static_cast<const char *>(text));
        continue;
      }
      tag = kUserDataImageTag;
    }
    if (!write) return kSnBad;
    s |= write(tag, writer, 0, 0, slot);
  }
  return s;
}

KtStatus ks_sn_user_data_debug(KtUserDataList list, KtNat32 flags) {
  if (flags & 0x1u) ks_sn_session_output_message(nullptr, "Size: %u\n", slot_count(list));
  for (KtNat32 i = 0; i < slot_count(list); ++i) {
    const KtUserData *s = slot_at(list, i);
    if (flags & 0x4u) ks_sn_session_output_message(nullptr, "Name: \"%s\"\n", s->name ? s->name : "");
    if (flags & 0x8u) ks_sn_session_output_data(nullptr, &s->value);
  }
  return 0;
}

/* ---- entities --------------------------------------------------------------------------------- */

namespace {

KtUserDataList &list_of(_KtEntity *e) { return reinterpret_cast<KtUserDataList &>(e->item->user_data); }

// The entity the call acts on: the entity itself, or what a reference stands for.
KtStatus subject(_KtEntity *e, KtNat32 flags, const char *operation, KtNat32 right, _KtEntity **out) {
  if (!e || sn_destroyed(e) || !e->item) return kSnBad;
  if (sn_header_only(e)) {
    sn::notify(nullptr, KI_NOTIFY_DEBUG, 111, nullptr, ks_sn_entity_get_name_for_output(e),
               static_cast<const void *>(e), ks_sn_string_get_constant(operation));
    return kSnBad;
  }
  _KtEntity *x = (flags & KI_USER_DATA_OWN) ? e : sn_entity_follow_to_end(e);
  if (!x || !x->item) return kSnBad;
  if (!ks_sn_entity_get_access(x, right, KI_ENTITY_VAR_OWNER_ACCESS)) return sn_entity_access_failure(x, right);
  *out = x;
  return 0;
}

}  // namespace

KtStatus sn_entity_set_user_data(_KtEntity *e, const char *key, KtNat32 flags, const _data *value) {
  return ks_sn_user_data_set_value(&list_of(e), key, flags ^ kStoredInverted, value);
}

KtStatus sn_entity_get_user_data(_KtEntity *e, const char *key, KtNat32 flags, _data *out) {
  const KtNat32 own = (flags & ~kInheritable) ^ kStoredInverted;
  KtStatus s = ks_sn_user_data_get_value(list_of(e), key, own, out);
  if (!(flags & kInheritable)) return s;
  if (!is_key(key)) {
    for (_KtEntity *a = e->parent; a && s == KI_STATUS_FAIL; a = a->parent)
      if (a->item) s = ks_sn_user_data_get_value(list_of(a), key, own | kInheritable, out);
  } else if (key == KI_SN_UDATA_NAMES) {
    for (_KtEntity *a = e->parent; a && s <= KI_STATUS_FAIL; a = a->parent)
      if (a->item) s = ks_sn_user_data_get_value(list_of(a), key, own | kInheritable, out);
  }
  return s;
}

KtStatus ks_sn_entity_set_user_data(_KtEntity *e, const char *key, KtNat32 flags, const _data *value) {
  _KtEntity *x = nullptr;
  KtStatus s = subject(e, flags, "KiEntitySetUserData()", kSnWrite, &x);
  return KI_FAILED(s) ? s : sn_entity_set_user_data(x, key, flags & ~KI_USER_DATA_OWN, value);
}

KtStatus ks_sn_entity_get_user_data(_KtEntity *e, const char *key, KtNat32 flags, _data *out) {
  _KtEntity *x = nullptr;
  KtStatus s = subject(e, flags, "KiEntityGetUserData()", kSnRead, &x);
  return KI_FAILED(s) ? s : sn_entity_get_user_data(x, key, flags & ~KI_USER_DATA_OWN, out);
}

KtStatus sn_user_data_copy_entries(_KtEntity *source, _KtEntity *destination, bool shown) {
  if (!source->item || !destination->item) return kSnBad;
  std::vector<const char *> names;  // the entries the source shows, nearest first
  KtStatus s = 0;
  for (_KtEntity *a = source; a && !KI_FAILED(s); a = shown ? a->parent : nullptr) {
    if (!a->item) continue;
    const KtUserDataList list = list_of(a);
    for (KtNat32 i = 0; i < slot_count(list) && !KI_FAILED(s); ++i) {
      const KtUserData *slot = slot_at(list, i);
      if (!slot->name) break;
      if (a != source && (slot->flags & kListedBits) != kListedBits) continue;
      bool seen = false;
      for (const char *n : names) seen = seen || same_name(n, slot->name);
      if (seen) continue;
      names.push_back(slot->name);
      s = ks_sn_user_data_set_value(&list_of(destination), slot->name, slot->flags, &slot->value);
    }
  }
  return s;
}

/* ---- the unit ----------------------------------------------------------------------------------- */

KtStatus ks_sn_udata_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->udata.initialised) return kSnBad;
  m->udata = KtSnUserDataState{};
  // The archive elements "UserData" and "UserDataImage" are declared with the
  // archive layer's interpreters, which come with the archives.
  m->udata.initialised = 1;
  return 0;
}

KtStatus ks_sn_udata_purge(void) { return state() ? 0 : kSnBad; }

KtStatus ks_sn_udata_terminate(void) {
  KtSnUserDataState *u = state();
  if (!u) return kSnBad;
  for (KtNat32 i = 0; i < u->block_count; ++i) KiDeallocate(u->blocks[i]);
  KiDeallocate(u->blocks);
  KiDeallocate(u->names);
  *u = KtSnUserDataState{};
  return 0;
}
