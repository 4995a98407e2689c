// Entity classes: registration of the built-in classes in their slots and of
// user classes in the user table, attributes, lookup by type, name and archive
// tag, class find, and the capabilities of entity types.

#include <cstring>

#include "ki_image.h"
#include "entities/sn_tree.h"
#include "sn_descriptor.h"

namespace {

constexpr KtNat32 kUserArchiveTag = 0x170065u;
constexpr KtNat32 kUserTableStep = 16;
constexpr KtNat32 kPseudoTypes = 192;  // 192 to 195: shader entities by shader class

KtSnTree *tree() {
  KtSnTree *t = ks_sn_tree();
  return t && t->initialised ? t : nullptr;
}

char *copy_text(const char *text) { return text ? KsStringNew(text) : nullptr; }

// Makes room for a user class: the slot it takes, or -1 when the table cannot grow.
KtInt32 user_slot(KtSnTree *t) {
  if (t->user_class_count >= t->user_class_capacity) {
    const KtNat32 capacity = t->user_class_count / kUserTableStep * kUserTableStep + kUserTableStep;
    auto *table = static_cast<KtEntityClass **>(
        ks_sn_reallocate(t->user_classes, capacity * static_cast<KtNat32>(sizeof(KtEntityClass *))));
    if (!table) return -1;
    for (KtNat32 i = t->user_class_capacity; i < capacity; ++i) table[i] = nullptr;
    if (t->class_find_buffer) {
      auto *buffer = static_cast<KtNat32 *>(
          KiReallocate(t->class_find_buffer, (KI_ENTITY_BUILTIN_SLOTS + capacity) * sizeof(KtNat32)));
      if (!buffer) {
        // The table keeps its new size (its new slots are empty); the buffer stays.
        t->user_classes = table;
        t->user_class_capacity = capacity;
        return -1;
      }
      t->class_find_buffer = buffer;
      t->class_find_capacity = KI_ENTITY_BUILTIN_SLOTS + capacity;
    }
    t->user_classes = table;
    t->user_class_capacity = capacity;
    return static_cast<KtInt32>(t->user_class_count);
  }
  for (KtNat32 i = 0; i < t->user_class_capacity; ++i)
    if (!t->user_classes[i]) return static_cast<KtInt32>(i);
  return -1;
}

// The class's icon goes to the image module that made it.
void drop_image(KtEntityClass *c) {
  if (c->image) KiImageDestroy(static_cast<KtImage *>(c->image));
  c->image = nullptr;
}

void release(KtSnTree *t, KtEntityClass *c) {
  KiDeallocate(c->name);
  KiDeallocate(c->user_class_name);
  KiFreeListDeallocate(t->class_free_list, c);
}

}  // namespace

/* ---- create and destroy ----------------------------------------------------------------------------- */

KtEntityClass *ks_sn_entity_class_create(const char *name, KtNat32 type) {
  KtSnTree *t = tree();
  if (!t || type >= KI_ENTITY_BUILTIN_SLOTS) return nullptr;
  auto *c = static_cast<KtEntityClass *>(sn_zalloc(t->class_free_list, sizeof(KtEntityClass)));
  if (!c) return nullptr;
  c->name = copy_text(name);
  if (name && !c->name) {
    KiFreeListDeallocate(t->class_free_list, c);
    return nullptr;
  }
  c->image = nullptr;
  c->child_mask = KI_MASK_NONE;
  c->data_free_list = nullptr;
  c->class_flags = CLASS_DEFERRED_READ;
  c->update_threshold = c->update_stamp = c->modify_stamp = 3;
  c->archive_tag = -1;
  c->user_class_name = nullptr;
  if (type != 0) {
    t->class_table[type] = c;  // an occupied slot is overwritten
    c->class_type = type;
  } else {
    const KtInt32 slot = user_slot(t);
    if (slot < 0) {
      release(t, c);
      return nullptr;
    }
    t->user_classes[slot] = c;
    ++t->user_class_count;
    c->class_type = KI_ENTITY_USER_TYPE_BASE + static_cast<KtNat32>(slot);
  }
  for (KtFunc &f : c->callbacks) f = nullptr;
  return c;
}

KtEntityClass *ks_sn_entity_class_create_user(const char *name, const char *shader_class_name) {
  KtEntityClass *c = ks_sn_entity_class_create(name, 0);
  if (!c) return nullptr;
  c->user_class_name = copy_text(shader_class_name);
  if (shader_class_name && !c->user_class_name) {
    ks_sn_entity_class_destroy(c);
    return nullptr;
  }
  c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(ks_sn_shader_desc_destroy);
  c->archive_tag = static_cast<KtInt32>(kUserArchiveTag);
  c->class_flags |= CLASS_USER;
  return c;
}

// A class whose items are alive is kept: their call-backs and data list still serve them.
KtStatus ks_sn_entity_class_destroy(KtEntityClass *c) {
  KtSnTree *t = tree();
  if (!t || !c || c->item_count) return kSnBad;
  drop_image(c);
  if (c->data_free_list) KiFreeListDestroy(c->data_free_list);
  if (c->class_type < KI_ENTITY_BUILTIN_SLOTS) {
    if (t->class_table[c->class_type] == c) t->class_table[c->class_type] = nullptr;
  } else {
    const KtNat32 slot = c->class_type - KI_ENTITY_USER_TYPE_BASE;
    if (slot < t->user_class_capacity && t->user_classes[slot] == c) t->user_classes[slot] = nullptr;
  }
  release(t, c);
  return 0;
}

KtEntityClass *ks_sn_class_register(const char *name, KtNat32 type, KtInt32 tag, const KtSnSlot *slots,
                                    size_t slot_count, KtNat32 list_id, KtNat32 record_size, KtFreeList *list) {
  KtEntityClass *c = ks_sn_entity_class_create(name, type);
  if (!c) return nullptr;
  for (size_t i = 0; i < slot_count; ++i) ks_sn_entity_class_set_callback(c, slots[i].slot, slots[i].function);
  ks_sn_entity_class_init_tag(c, tag);
  *list = KiFreeListCreate(list_id, record_size);
  if (!*list) {
    ks_sn_entity_class_destroy(c);
    return nullptr;
  }
  c->data_free_list = *list;  // attribute 32: the list goes with the class
  return c;
}

/* ---- call-backs and attributes --------------------------------------------------------------------- */

KtStatus ks_sn_entity_class_set_callback(KtEntityClass *c, KtNat32 slot, KtFunc function) {
  if (!c || slot >= KI_ENTITY_CLASS_SLOTS) return kSnBad;
  c->callbacks[slot] = function;
  return 0;
}

KtStatus ks_sn_entity_class_set_attrib(KtEntityClass *c, KtNat32 kind, const _data *value) {
  if (!c || !value) return kSnBad;
  switch (kind) {
    case KI_ENTITY_CLASS_ATTR_IMAGE: {
      // The class keeps a duplicate; one that cannot be made leaves the old icon.
      KtImage *copy = nullptr;
      if (value->value.ptr) {
        const KtStatus s = KiImageDup(static_cast<KtImage *>(value->value.ptr), &copy);
        if (KI_FAILED(s)) return s;
      }
      drop_image(c);
      c->image = copy;
      return 0;
    }
    case KI_ENTITY_CLASS_ATTR_CHILD_MASK:
      c->child_mask = static_cast<_KtMask>(value->value.ptr);
      return 0;
    case KI_ENTITY_CLASS_ATTR_FLAGS:
      if ((value->value.bits >> 30) == 0) return kSnBad;  // the assigning form is refused
      return ks_sn_flags_set(&c->class_flags, value->value.bits);
    case KI_ENTITY_CLASS_ATTR_UPDATE_THRESHOLD:
      c->update_threshold = c->modify_stamp = value->value.nat32;
      return 0;
    case KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG:
      c->archive_tag = value->value.int32;
      return 0;
    case KI_ENTITY_CLASS_ATTR_DATA_FREE_LIST:
      c->data_free_list = static_cast<KtFreeList>(value->value.ptr);
      return 0;
    default:
      return kSnBad;
  }
}

KtStatus ks_sn_entity_class_get_attrib(KtEntityClass *c, KtNat32 kind, _data *value) {
  KtSnTree *t = tree();
  if (!c || !value) return kSnBad;
  switch (kind) {
    case KI_ENTITY_CLASS_ATTR_NAME: {
      if (!t) return kSnBad;
      char *name = c->name ? ks_sn_ascii_convert(c->name) : nullptr;
      const KtGStringFuncs *f = ks_sn_string_functions();
      if (name && f) {
        // The module buffer holds the name in the session manager's string type.
        const KtInt32 chars = f->size(name, nullptr);
        const size_t per = f->bytes_per_char ? f->bytes_per_char : (f->char_size ? f->char_size() : 1);
        if (chars < 0 || (static_cast<size_t>(chars) + 1) * per > sizeof t->class_name_buffer) return kSnBad;
        f->copy(t->class_name_buffer, name);
        *value = ki::data_string(t->class_name_buffer);
      } else {
        *value = ki::data_string(nullptr);
      }
      return 0;
    }
    case KI_ENTITY_CLASS_ATTR_IMAGE: *value = ki::data_ptr(c->image); return 0;
    case KI_ENTITY_CLASS_ATTR_CHILD_MASK: *value = ki::data_ptr(c->child_mask); return 0;
    case KI_ENTITY_CLASS_ATTR_FLAGS: *value = ki::data_bits(c->class_flags); return 0;
    case KI_ENTITY_CLASS_ATTR_UPDATE_THRESHOLD: *value = ki::data_nat32(c->update_threshold); return 0;
    case KI_ENTITY_CLASS_ATTR_UPDATE_STAMP: *value = ki::data_nat32(c->update_stamp); return 0;
    case KI_ENTITY_CLASS_ATTR_MODIFY_STAMP: *value = ki::data_nat32(c->modify_stamp); return 0;
    case KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG:
      *value = ki::data_nat32(static_cast<KtNat32>(c->archive_tag));
      return 0;
    default:
      return kSnBad;
  }
}

// The class takes the image, decoded in place, as its icon. An image it does not take
// stays the caller's.
KtStatus ks_sn_entity_class_init_image(const char *name, void *data) {
  KtEntityClass *c = name && data && tree() ? sn_entity_class_lookup(name) : nullptr;
  if (!c) return kSnBad;
  auto *image = static_cast<KtImage *>(data);
  const KtStatus s = KiImageDataDecode(image);
  if (KI_FAILED(s)) return s;
  if (c->image != image) drop_image(c);
  c->image = image;
  return 0;
}

/* ---- lookup ---------------------------------------------------------------------------------------------- */

KtEntityClass *ks_sn_entity_type_get_class(KtNat32 type) {
  KtSnTree *t = tree();
  if (!t) return nullptr;
  if (type < KI_ENTITY_BUILTIN_SLOTS) return t->class_table[type];
  if (type < KI_ENTITY_USER_TYPE_BASE) return nullptr;
  const KtNat32 slot = type - KI_ENTITY_USER_TYPE_BASE;
  return slot < t->user_class_capacity ? t->user_classes[slot] : nullptr;
}

KtStatus ks_sn_entity_type_get_attrib(KtNat32 type, KtNat32 kind, _data *value) {
  KtEntityClass *c = ks_sn_entity_type_get_class(type);
  return c ? ks_sn_entity_class_get_attrib(c, kind, value) : kSnBad;
}

const char *ks_sn_entity_type_get_name(KtNat32 type) {
  _data v = ki::data_none();
  return KI_FAILED(ks_sn_entity_type_get_attrib(type, KI_ENTITY_CLASS_ATTR_NAME, &v)) ? nullptr : v.value.string;
}

KtNat32 ks_sn_entity_class_get_type(const KtEntityClass *c) { return c ? c->class_type : 0; }

KtInt32 ks_sn_entity_class_find(KtBitfield flags, const KtNat32 **list) {
  KtSnTree *t = tree();
  if (list) *list = nullptr;
  if (!t) return 0;
  const KtNat32 needed = KI_ENTITY_BUILTIN_SLOTS + t->user_class_capacity;
  if (!t->class_find_buffer || t->class_find_capacity < needed) {
    auto *buffer = static_cast<KtNat32 *>(ks_sn_reallocate(t->class_find_buffer, needed * sizeof(KtNat32)));
    if (!buffer) return 0;
    t->class_find_buffer = buffer;
    t->class_find_capacity = needed;
  }
  KtInt32 n = 0;
  for (KtNat32 type = 1; type < KI_ENTITY_BUILTIN_SLOTS; ++type) {
    const KtEntityClass *c = t->class_table[type];
    if (c && (c->class_flags & flags) == flags) t->class_find_buffer[n++] = type;
  }
  for (KtNat32 i = 0; i < t->user_class_capacity; ++i) {
    const KtEntityClass *c = t->user_classes[i];
    if (c && (c->class_flags & flags) == flags) t->class_find_buffer[n++] = c->class_type;
  }
  if (list) *list = t->class_find_buffer;
  return n;
}

KtStatus ks_sn_entity_class_init_tag(KtEntityClass *c, KtInt32 tag) {
  if (!c) return kSnBad;
  c->archive_tag = tag;
  return 0;
}

KtEntityClass *ks_sn_ksa_tag_get_entity_type(KtInt32 tag) {
  KtSnTree *t = tree();
  if (!t || tag == -1) return nullptr;
  for (KtNat32 type = 1; type < KI_ENTITY_BUILTIN_SLOTS; ++type)
    if (t->class_table[type] && t->class_table[type]->archive_tag == tag) return t->class_table[type];
  return nullptr;
}

KtEntityClass *sn_entity_class_lookup(const char *name) {
  KtSnTree *t = tree();
  if (!t || !name) return nullptr;
  for (KtNat32 type = 0; type < KI_ENTITY_BUILTIN_SLOTS; ++type) {
    KtEntityClass *c = t->class_table[type];
    if (c && c->name && std::strcmp(c->name, name) == 0) return c;
  }
  for (KtNat32 i = 0; i < t->user_class_capacity; ++i) {
    KtEntityClass *c = t->user_classes[i];
    if (c && c->name && std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

/* ---- capabilities ---------------------------------------------------------------------------------------- */

namespace {

struct TypeCaps {
  KtNat32 type;
  KtNat32 count;
  KtNat32 caps[2];
};

constexpr TypeCaps kFixed[] = {
    {KI_ENTITY_TYPE_TEXTURE_SPACE, 1, {4, 0}},  {KI_ENTITY_TYPE_FOREGROUND, 1, {5, 0}},
    {KI_ENTITY_TYPE_BACKGROUND, 1, {6, 0}},     {KI_ENTITY_TYPE_LIGHT, 1, {7, 0}},
    {KI_ENTITY_TYPE_TONE_MAP, 1, {11, 0}},      {KI_ENTITY_TYPE_POST_PROCESS, 1, {15, 0}},
};
constexpr KtNat32 kShaderCaps[4] = {0, 1, 2, 3};

// One capability back to its entity type (0 means the number has none); -1 skips it.
KtInt32 type_of_capability(KtNat32 cap) {
  switch (cap) {
    case 0: return 192;
    case 1: return 193;
    case 2: return 194;
    case 3: return 195;
    case 4: return KI_ENTITY_TYPE_TEXTURE_SPACE;
    case 5: return KI_ENTITY_TYPE_FOREGROUND;
    case 6: return KI_ENTITY_TYPE_BACKGROUND;
    case 7: return KI_ENTITY_TYPE_LIGHT;
    case 11: return KI_ENTITY_TYPE_TONE_MAP;
    case 15: return KI_ENTITY_TYPE_POST_PROCESS;
    case 222: return KI_ENTITY_TYPE_RADIOSITY_CONTROL;
    default:
      if (cap >= 101 && cap <= 198) return static_cast<KtInt32>(cap - 100);
      return -1;
  }
}

thread_local KtNat32 t_caps[2];

}  // namespace

KtStatus sn_entity_type_get_capabilities(KtNat32 type, KtBoolean suppress, const KtNat32 **list, KtNat32 *count) {
  if (type == KI_ENTITY_TYPE_UNKNOWN) return KI_STATUS_FAIL;
  if (type == KI_ENTITY_TYPE_SHADER) {
    *list = kShaderCaps;
    *count = 4;
    return 0;
  }
  if (type >= kPseudoTypes && type < kPseudoTypes + 4) {
    *list = &kShaderCaps[type - kPseudoTypes];
    *count = 1;
    return 0;
  }
  for (const TypeCaps &f : kFixed)
    if (f.type == type) {
      *list = f.caps;
      *count = f.count;
      return 0;
    }
  KtNat32 n = 0;
  if (!suppress) t_caps[n++] = KI_ENTITY_CAPABILITY_GENERAL;
  t_caps[n++] = type == KI_ENTITY_TYPE_RADIOSITY_CONTROL ? 222 : 100 + type;
  *list = t_caps;
  *count = n;
  return 0;
}

_KtMask ks_sn_entity_type_get_caps_mask(KtNat32 type, KtBoolean suppress) {
  const KtNat32 *list = nullptr;
  KtNat32 count = 0;
  if (KI_FAILED(sn_entity_type_get_capabilities(type, suppress, &list, &count))) return KI_MASK_NONE;
  return ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(count), list);
}

_KtMask ks_sn_entity_mask_get_caps_mask(_KtMask mask, KtBoolean suppress) {
  if (mask == KI_MASK_ALL || mask == KI_MASK_ALL_ENTITIES) return KI_MASK_ALL;
  if (mask == KI_MASK_NONE) return KI_MASK_NONE;
  KtNat32 *types = nullptr;
  const KtInt32 n = ks_sn_mask_get_flags(mask, &types);
  if (n == 0 || !types) return KI_MASK_ALL;
  const bool complement = n < 0;
  const KtNat32 count = static_cast<KtNat32>(complement ? -n : n);
  // The module array is handed out by every flag list: keep a copy of the types.
  KtNat32 local[1024];
  std::memcpy(local, types, count * sizeof(KtNat32));
  _KtMask result = complement ? KI_MASK_ALL : KI_MASK_NONE;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 *caps = nullptr;
    KtNat32 k = 0;
    if (KI_FAILED(sn_entity_type_get_capabilities(local[i], suppress, &caps, &k))) continue;
    result = ks_sn_mask_operation(result, complement ? KI_MASK_SUBTRACTION : KI_MASK_UNION,
                                  static_cast<KtInt32>(k), caps);
  }
  return result;
}

_KtMask ks_sn_entity_mask_from_caps_mask(_KtMask capabilities) {
  if (capabilities == KI_MASK_ALL || capabilities == KI_MASK_NONE) return capabilities;
  KtNat32 *caps = nullptr;
  const KtInt32 n = ks_sn_mask_get_flags(capabilities, &caps);
  if (!caps || n == 0) return KI_MASK_NONE;
  const bool complement = n < 0;
  const KtNat32 count = static_cast<KtNat32>(complement ? -n : n);
  KtNat32 types[1024];
  KtInt32 k = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtInt32 type = type_of_capability(caps[i]);
    if (type >= 0) types[k++] = static_cast<KtNat32>(type);
  }
  if (k == 0) return complement ? KI_MASK_ALL : KI_MASK_NONE;
  return ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, complement ? -k : k, types);
}
