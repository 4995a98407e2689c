// Directories: the plain container of the entity tree. A directory record holds
// an ordered list of children, the mask of the classes it accepts, a kind and,
// for an ordinary directory, the hidden template directory that keeps one
// template entity per class for the subtree.

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "scene/sn_plugin.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kDirListId = 0x170014u;
constexpr KtNat32 kDirTag = 0x17000Fu;
constexpr KtNat32 kTemplateNameMessage = 920;
constexpr KtNat32 kMoveIn = EXCHANGE_ATTACH | EXCHANGE_DETACH;  // 0x30000
constexpr KtNat32 kQuietDestroy = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
constexpr KtNat32 kBaseMask = ~0x000F0000u;  // ids are compared with bits 16-19 cleared
constexpr KtNat32 kChildTypeOnly = 0;        // a child mask holding type 0 accepts leaves
constexpr KtNat32 kDebugOneLevel = 0x1000000u, kDebugSubtree = 0x2000000u;

KtSnDirs *dirs() {
  KtSnModule *m = ks_sn_module();
  return m && m->dirs.initialised ? &m->dirs : nullptr;
}

bool is_template(const KtDirectory *d) { return d->kind & kSnDirTemplate; }
_KtMask templates_mask(const KtDirectory *d) { return static_cast<_KtMask>(d->templates); }
_KtEntity *template_dir(const KtDirectory *d) { return is_template(d) ? nullptr : static_cast<_KtEntity *>(d->templates); }

KtDirectory *record_of(_KtEntity *e) {
  return e && e->item && sn_type_of(e) == KI_ENTITY_TYPE_DIRECTORY ? static_cast<KtDirectory *>(e->item->data) : nullptr;
}

void unlink_child(KtDirectory *d, _KtEntity *child) {
  if (child->prev_sibling)
    child->prev_sibling->next_sibling = child->next_sibling;
  else
    d->first_child = child->next_sibling;
  if (child->next_sibling) child->next_sibling->prev_sibling = child->prev_sibling;
  child->prev_sibling = child->next_sibling = nullptr;
}

void insert_before(KtDirectory *d, _KtEntity *child, _KtEntity *before) {
  child->next_sibling = before;
  child->prev_sibling = before->prev_sibling;
  if (before->prev_sibling)
    before->prev_sibling->next_sibling = child;
  else
    d->first_child = child;
  before->prev_sibling = child;
}

void insert_after(_KtEntity *child, _KtEntity *after) {
  child->prev_sibling = after;
  child->next_sibling = after->next_sibling;
  if (after->next_sibling) after->next_sibling->prev_sibling = child;
  after->next_sibling = child;
}

}  // namespace

/* ---- the children's names ------------------------------------------------------------------------------ */

struct KtSnDirNames {
  std::unordered_map<std::string, KtNat32> plain;  // each stored name with its children
  KtNat32 numbered = 0;                            // children named from the message file
  // Children met still to be read from an archive: a search reads them (and drops one
  // that cannot be read), so the directory is searched as long as it has had any.
  KtNat32 deferred = 0;
};

namespace {

constexpr unsigned char kNumberedName = 0x01;  // the first character of a name of the message file

bool numbered(const char *name) { return static_cast<unsigned char>(name[0]) == kNumberedName; }

void forget_names(KtDirectory *d) {
  delete d->names;
  d->names = nullptr;
}

// Counts a child's name in (by 1) or out (by -1); a name that cannot be counted in for
// want of memory lets the whole index go, so that the next question walks the children.
void count_name(KtDirectory *d, const char *name, int by) {
  if (!d->names || !name) return;
  if (numbered(name)) {
    d->names->numbered += static_cast<KtNat32>(by);
    return;
  }
  try {
    if (by > 0) {
      ++d->names->plain[name];
    } else if (auto at = d->names->plain.find(name); at != d->names->plain.end() && --at->second == 0) {
      d->names->plain.erase(at);
    }
  } catch (const std::bad_alloc &) {
    forget_names(d);
  }
}

// A child that comes into the index: its name, and whether it is still to be read.
void count_child(KtDirectory *d, const _KtEntity *child) {
  count_name(d, child->name, 1);
  if (d->names && child->item && child->item->deferred_proxy) ++d->names->deferred;
}

}  // namespace

bool sn_dir_may_hold_name(_KtEntity *directory, const _KtEntity *self, const char *shown) {
  KtDirectory *d = record_of(directory);
  // Wide strings are not keyed by their bytes here: their directories are walked.
  if (!d || !shown || numbered(shown) || ks_sn_string_type() == KI_GSTRING_WIDE) return true;
  try {
    if (!d->names) {
      d->names = new KtSnDirNames;
      for (_KtEntity *c = d->first_child; c; c = c->next_sibling) count_child(d, c);
      if (!d->names) return true;
    }
    if (d->names->numbered > 0 || d->names->deferred > 0) return true;
    const auto at = d->names->plain.find(shown);
    if (at == d->names->plain.end()) return false;
    // The child itself, already in the directory under that name, is no other.
    // (A child is put at its place before its parent is set.)
    const bool self_counted = self && (d->first_child == self || (self->prev_sibling && self->parent == directory)) &&
                              self->name && std::strcmp(self->name, shown) == 0;
    return at->second > (self_counted ? 1u : 0u);
  } catch (const std::bad_alloc &) {
    forget_names(d);
    return true;
  }
}

void sn_dir_child_renamed(_KtEntity *child) {
  // Rare: the index of the directory the child was in goes and is made again when asked.
  if (KtDirectory *d = child ? record_of(child->parent) : nullptr) forget_names(d);
}

/* ---- the record --------------------------------------------------------------------------------------- */

KtDirectory *ks_sn_dir_create(KtNat16 kind, _KtMask child_mask) {
  KtSnDirs *s = dirs();
  if (!s) return nullptr;
  auto *d = static_cast<KtDirectory *>(sn_zalloc(s->free_list, sizeof(KtDirectory)));
  if (!d) return nullptr;
  d->child_mask = child_mask;
  d->kind = kind;
  d->templates = (kind & kSnDirTemplate) ? static_cast<void *>(KI_MASK_NONE) : nullptr;
  return d;
}

KtStatus ks_sn_dir_clean(KtDirectory *d, KtNat32 flags) {
  if (!d) return kSnBad;
  for (_KtEntity *child = d->first_child; child;) {
    _KtEntity *next = child->next_sibling;
    // The destroy of a child whose parent is still being read does not detach it (a
    // read that fails gives its directories back): it leaves the list here, and
    // comes back to its place when it cannot go.
    const bool reading = sn_entity_being_read(child->parent);
    if (reading) ks_sn_dir_remove(d, child);
    if (KI_FAILED(ks_sn_entity_destroy(child, flags)) && reading)
      ks_sn_dir_add(d, child, next, next ? 0 : EXCHANGE_AFTER);
    child = next;
  }
  return d->child_count ? KI_STATUS_FAIL : 0;
}

KtStatus ks_sn_dir_destroy(KtDirectory *d, KtNat32 flags) {
  KtSnDirs *s = dirs();
  if (!d) return kSnBad;
  d->unknown_elements = nullptr;
  KtStatus st = ks_sn_dir_clean(d, flags);
  if (d->child_count) return st;
  // The template directory lives as long as its directory and goes with it.
  if (_KtEntity *t = template_dir(d)) {
    d->templates = nullptr;
    t->parent = nullptr;
    ks_sn_entity_destroy(t, flags | KI_ENTITY_DESTROY_RELAXED);
  }
  forget_names(d);
  KtSnModule *m = ks_sn_module();
  if (s)
    KiFreeListDeallocate(s->free_list, d);
  else if (m && m->dirs.free_list)
    KiFreeListDeallocate(m->dirs.free_list, d);
  return 0;
}

_KtEntity *sn_dir_last(const KtDirectory *d) {
  _KtEntity *e = d ? d->first_child : nullptr;
  while (e && e->next_sibling) e = e->next_sibling;
  return e;
}

KtNat32 sn_dir_get_template_type(const _KtEntity *e) { return sn_type_of(e); }

_KtEntity *sn_dir_find_template(const KtDirectory *d, KtNat32 type) {
  if (!d || !is_template(d) || !ks_sn_mask_flag_in_mask(templates_mask(d), type)) return nullptr;
  for (_KtEntity *c = d->first_child; c; c = c->next_sibling)
    if (sn_dir_get_template_type(c) == type) return c;
  return nullptr;
}

KtStatus ks_sn_dir_add(KtDirectory *d, _KtEntity *child, _KtEntity *position, KtNat32 mode) {
  if (!d || !child) return kSnBad;
  if (is_template(d)) {
    if (_KtEntity *old = sn_dir_find_template(d, sn_dir_get_template_type(child)))
      if (old != child) {
        KtStatus s = ks_sn_entity_destroy(old, KI_ENTITY_DESTROY_RELAXED);
        if (KI_FAILED(s)) return s;
      }
  } else if (child == template_dir(d)) {
    return 0;
  }
  if (d->first_child) {
    if (mode & KI_CONTAINER_REORDER) {
      if (d->child_count == 1) return 0;
      KtStatus s = ks_sn_dir_remove(d, child);
      if (KI_FAILED(s)) return s;
    }
    if (!d->first_child) {
      d->first_child = child;
    } else if (position) {
      if (mode & EXCHANGE_AFTER)
        insert_after(child, position);
      else
        insert_before(d, child, position);
    } else if (mode & EXCHANGE_AFTER) {
      insert_after(child, sn_dir_last(d));
    } else {
      insert_before(d, child, d->first_child);
    }
  } else {
    d->first_child = child;
    child->prev_sibling = child->next_sibling = nullptr;
  }
  ++d->child_count;
  count_child(d, child);
  if (is_template(d))
    d->templates = ks_sn_mask_flag_operation(templates_mask(d), KI_MASK_UNION, sn_dir_get_template_type(child));
  return 0;
}

KtStatus ks_sn_dir_remove(KtDirectory *d, _KtEntity *child) {
  if (!d || !child) return kSnBad;
  if (!is_template(d) && child == template_dir(d)) {
    d->templates = nullptr;
    return 0;
  }
  if (!child->prev_sibling && d->first_child != child) return kSnBad;
  unlink_child(d, child);
  --d->child_count;
  count_name(d, child->name, -1);
  if (is_template(d))
    d->templates = d->child_count == 0
                       ? static_cast<void *>(KI_MASK_NONE)
                       : ks_sn_mask_flag_operation(templates_mask(d), KI_MASK_SUBTRACTION, sn_dir_get_template_type(child));
  return 0;
}

KtBoolean ks_sn_dir_is_child(const KtDirectory *d, const _KtEntity *e) {
  if (!d || !e) return 0;
  if (!is_template(d) && e == template_dir(d)) return 1;
  for (const _KtEntity *c = d->first_child; c; c = c->next_sibling)
    if (c == e) return 1;
  return 0;
}

KtBoolean ks_sn_dir_accept_child(const KtDirectory *d, _KtEntity *child, _KtEntity *position, KtNat32 mode) {
  if (!d) return 0;
  if (position && (!d->first_child || position->parent != d->first_child->parent)) return 0;
  if (mode & EXCHANGE_FORCE) return 1;
  if (!d->child_mask || (!is_template(d) && child == template_dir(d))) return 1;
  if (d->child_mask != KI_MASK_ALL_ENTITIES && ks_sn_mask_flag_in_mask(d->child_mask, kChildTypeOnly) &&
      ks_sn_entity_is_leaf(child))
    return 1;
  return ks_sn_entity_in_mask(child, d->child_mask) ? 1 : 0;
}

KtStatus ks_sn_dir_copy(const KtDirectory *d, KtNat32 flags, KtDirectory **out) {
  if (!d || !out) return kSnBad;
  KtDirectory *copy = ks_sn_dir_create(d->kind, d->child_mask);
  *out = copy;
  if (!copy) return kSnNoMemory;
  if (flags & KI_ENTITY_COPY_SHALLOW) return 0;
  for (_KtEntity *c = sn_dir_last(d); c; c = c->prev_sibling) {
    _KtEntity *child = ks_sn_entity_copy(c, nullptr, flags);
    if (child) ks_sn_dir_add(copy, child, nullptr, 0);
  }
  return 0;
}

KtInt32 ks_sn_dir_expand(KtDirectory *d, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  if (!d) return -1;
  // Asked for places, a directory lists its children all the same: the first word of
  // each child, its parent, is the place that names the directory's handle.
  KtInt32 count = 0;
  for (_KtEntity *c = sn_dir_last(d); c;) {
    _KtEntity *prev = c->prev_sibling;
    if (KI_FAILED(ks_sn_defio_proxy_remove(c))) {
      ks_sn_dir_remove(d, c);
      c->parent = nullptr;
      ks_sn_entity_destroy(c, kQuietDestroy);
    } else {
      ks_sn_entity_expand_prepend(list, c, mask, flags, &count);
    }
    c = prev;
  }
  if (_KtEntity *t = template_dir(d)) ks_sn_entity_expand_prepend(list, t, mask, flags, &count);
  return count;
}

KtStatus ks_sn_dir_set_child_mask(KtDirectory *d, _KtMask mask) {
  if (!d) return kSnBad;
  d->child_mask = mask;
  return 0;
}

KtStatus ks_sn_dir_get_child_mask(const KtDirectory *d, _KtMask *mask) {
  if (!d || !mask) return kSnBad;
  *mask = d->child_mask;
  return 0;
}

KtBoolean ks_sn_dir_is_empty(const KtDirectory *d) { return !d || d->child_count == 0; }

KtStatus ks_sn_dir_debug(const KtDirectory *d, KtNat32 flags) {
  if (!d) return kSnBad;
  if (!(flags & (kDebugOneLevel | kDebugSubtree)))
    return ks_sn_session_output_message(nullptr, " %u", static_cast<KtNat32>(d->child_count));
  ks_sn_session_output_message(nullptr, "Children:  %u\n", static_cast<KtNat32>(d->child_count));
  KtStatus s = ks_sn_mask_debug(d->child_mask);
  // One level lists the children without their own contents; the whole subtree
  // passes its flags down unchanged.
  const KtNat32 passed = (flags & kDebugOneLevel) ? flags & ~kDebugOneLevel : flags;
  for (_KtEntity *c = d->first_child; c; c = c->next_sibling) s |= ks_sn_entity_debug(c, nullptr, passed);
  return s;
}

/* ---- the class call-backs ------------------------------------------------------------------------------- */

namespace {

KtStatus item_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return ks_sn_dir_destroy(static_cast<KtDirectory *>(data), flags);
}

KtStatus item_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  KtDirectory *copy = nullptr;
  KtStatus s = ks_sn_dir_copy(static_cast<KtDirectory *>(data), flags, &copy);
  *out = copy;
  return s;
}

KtInt32 item_exchange(_KtEntity *, void *data, _KtEntity *child, _KtEntity *position, KtNat32 mode) {
  auto *d = static_cast<KtDirectory *>(data);
  const bool test = mode & KI_CONTAINER_TEST;
  if (mode & KI_CONTAINER_REMOVE) {
    if (test) return ks_sn_dir_is_child(d, child) ? 0 : 1;
    return ks_sn_dir_remove(d, child) == 0 ? 0 : 1;
  }
  if (mode & KI_CONTAINER_ADD) {
    if (test) return ks_sn_dir_accept_child(d, child, position, mode) ? 0 : 1;
    return ks_sn_dir_add(d, child, position, mode) == 0 ? 0 : 1;
  }
  if (mode & KI_CONTAINER_REORDER) {
    // A template directory keeps one child per class: its add of a child would destroy
    // the child being moved. Its children are not reordered.
    if (is_template(d)) return 1;
    if (test) return 0;
    return ks_sn_dir_add(d, child, position, mode) == 0 ? 0 : 1;
  }
  return 1;
}

KtInt32 item_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  return ks_sn_dir_expand(static_cast<KtDirectory *>(data), mask, flags, list);
}

KtStatus item_debug(void *data, KtNat32 flags) { return ks_sn_dir_debug(static_cast<KtDirectory *>(data), flags); }

}  // namespace

KtStatus sn_dir_item_set_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  if ((id & kBaseMask) != kSnDirVarChildMask) return KI_STATUS_FAIL;
  if (id & kSnVarQuery) return 0;
  if (!value) return kSnBad;
  if (value->type != KI_TYPE_POINTER) {
    ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                                 value->type, static_cast<KtNat32>(KI_TYPE_POINTER), id);
    return kSnBad;
  }
  return ks_sn_dir_set_child_mask(static_cast<KtDirectory *>(data), static_cast<_KtMask>(value->value.ptr));
}

KtStatus sn_dir_item_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  const KtNat32 base = id & kBaseMask;
  if (base != kSnDirVarChildMask && base != kSnVarChildMask) return KI_STATUS_FAIL;
  if (id & kSnVarQuery) return 0;
  _KtMask mask = KI_MASK_NONE;
  KtStatus s = ks_sn_dir_get_child_mask(static_cast<KtDirectory *>(data), &mask);
  if (KI_FAILED(s) || !value) return KI_FAILED(s) ? s : kSnBad;
  *value = ki::data_ptr(mask);
  return 0;
}

KtStatus sn_dir_item_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args) {
  auto *d = static_cast<KtDirectory *>(data);
  const KtNat32 base = id & kBaseMask;
  if (base != kSnActionSetTemplate && base != kSnActionGetTemplate && base != kSnActionEmbedPlugIn)
    return KI_STATUS_FAIL;
  if (id & kSnVarOwnerAccess) return KI_STATUS_FAIL;
  if (id & kSnVarQuery) return 0;
  if (base == kSnActionEmbedPlugIn) return sn_plugin_embed_action(entity, args);
  const KtNat32 type = args ? static_cast<KtNat32>(args[0]) : 0;
  if (base == kSnActionGetTemplate) {
    auto **out = args ? reinterpret_cast<_KtEntity **>(args[1]) : nullptr;
    if (!type || !out) return kSnBad;
    if (is_template(d)) {
      *out = sn_dir_find_template(d, type);
    } else if (_KtEntity *t = template_dir(d)) {
      return sn_dir_item_action(t, t->item->data, id, args);
    } else {
      *out = nullptr;
    }
    return 0;
  }
  _KtEntity *e = args ? reinterpret_cast<_KtEntity *>(args[1]) : nullptr;
  if (type && !e) {
    if (is_template(d)) {
      _KtEntity *old = sn_dir_find_template(d, type);
      return old ? ks_sn_entity_destroy(old, KI_ENTITY_DESTROY_RELAXED) : kSnBad;
    }
    _KtEntity *t = template_dir(d);
    return t ? sn_dir_item_action(t, t->item->data, id, args) : 0;
  }
  if (!type && !e) return kSnBad;
  if (type && type != sn_dir_get_template_type(e)) {
    e = sn_entity_follow_to_end(e);
    if (!e || sn_type_of(e) != type) return kSnBad;
  }
  if (is_template(d)) return ks_sn_entity_exchange(e, entity, nullptr, kMoveIn);
  _KtEntity *t = template_dir(d);
  if (!t) {
    char name[kSnTextSize];
    const bool named = ks_sn_message_lookup(KI_SN_TABLE_SESMAN, kTemplateNameMessage, name, sizeof name) == 0;
    t = sn_directory_create(named ? name : nullptr, kSnDirTemplate, KI_MASK_ALL_ENTITIES);
    if (!t) return kSnNoMemory;
    d->templates = t;  // held as the template directory, not as a listed child
    KtStatus s = ks_sn_entity_exchange(t, entity, nullptr, kMoveIn);
    if (KI_FAILED(s)) {
      d->templates = nullptr;
      ks_sn_entity_destroy(t, kQuietDestroy);
      return s;
    }
    t->item->flags |= KI_ENTITY_PROTECTED | KI_ENTITY_HIDDEN;
  }
  return ks_sn_entity_exchange(e, t, nullptr, kMoveIn);
}

// Whether the entity is a directory whose children its own expansion lists (a class
// that replaced the directory's expansion lists them its way).
bool sn_dir_lists_children(const _KtEntity *e) {
  const KtEntityClass *c = sn_class_of(e);
  return c && c->class_type == KI_ENTITY_TYPE_DIRECTORY && e->item->data && !e->item->deferred_proxy &&
         c->callbacks[KI_ENTITY_CB_EXPAND] == ki::as_func(item_expand);
}

/* ---- directory entities ------------------------------------------------------------------------------------ */

_KtEntity *sn_directory_create(const char *name, KtNat16 kind, _KtMask child_mask) {
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_DIRECTORY);
  if (!c) return nullptr;
  KtDirectory *d = ks_sn_dir_create(kind, child_mask);
  if (!d) return nullptr;
  _KtEntity *e = ks_sn_entity_create(name, c, d);
  if (!e) ks_sn_dir_destroy(d, kQuietDestroy);
  return e;
}

_KtEntity *ks_sn_directory_create(const char *name, _KtMask child_mask) { return sn_directory_create(name, 0, child_mask); }

KtStatus ks_sn_directory_add_entity(_KtEntity *directory, _KtEntity *entity) {
  KtDirectory *d = record_of(directory);
  if (!d || !entity) return kSnBad;
  _data mask = ki::data_none();
  KtStatus s = sn_dir_item_get_var(directory, d, kSnDirVarChildMask, &mask);
  if (KI_FAILED(s)) return s;
  const _KtMask old = static_cast<_KtMask>(mask.value.ptr);
  d->child_mask = ks_sn_mask_flag_operation(old, KI_MASK_UNION, sn_type_of(entity));
  s = ks_sn_entity_exchange(entity, directory, nullptr, kMoveIn);
  d->child_mask = old;
  return s;
}

/* ---- the unit ------------------------------------------------------------------------------------------------ */

KtStatus ks_sn_dir_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->dirs.initialised) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(item_destroy)},     {KI_ENTITY_CB_COPY, ki::as_func(item_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(item_exchange)},   {KI_ENTITY_CB_EXPAND, ki::as_func(item_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(sn_dir_item_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(sn_dir_item_get_var)},
      {KI_ENTITY_CB_ACTION, ki::as_func(sn_dir_item_action)}, {KI_ENTITY_CB_DEBUG, ki::as_func(item_debug)},
      // entity persistence: the binary form (sn_dir_io.cpp)
      {KI_ENTITY_CB_SAVE, ki::as_func(sn_dir_item_save)}, {KI_ENTITY_CB_RESTORE, ki::as_func(sn_dir_item_restore)},
  };
  KtEntityClass *c = ks_sn_class_register("directory", KI_ENTITY_TYPE_DIRECTORY, static_cast<KtInt32>(kDirTag), slots,
                                          kDirListId, sizeof(KtDirectory), &m->dirs.free_list);
  if (!c) return kSnNoMemory;
  _data v;
  v = ki::data_bits(KI_ENTITY_ADD_FLAGS | CLASS_NO_CHILD_UPDATE);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  v = ki::data_bits(KI_ENTITY_REMOVE_FLAGS | CLASS_DEFERRED_READ);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  m->dirs.keep_empty = 0;
  m->dirs.initialised = 1;
  return 0;
}

KtStatus ks_sn_dir_purge_entities(_KtEntity *first, KtNat32 flags) {
  constexpr KtNat32 kUntilOnePurges = 0x10000000u;
  KtStatus result = 0;
  for (_KtEntity *e = first; e; e = e->next_sibling) {
    const KtStatus s = ks_sn_entity_purge(e, flags);
    if ((flags & kUntilOnePurges) && s == 0) return 0;
    result |= s;
  }
  return result == kSnNothingChanged ? result : result & ~kSnNothingChanged;
}

KtStatus ks_sn_dir_purge(void) {
  KtSnDirs *s = dirs();
  if (!s) return kSnBad;
  return KiFreeListPurge(s->free_list);
}

KtStatus ks_sn_dir_terminate(void) {
  KtSnDirs *s = dirs();
  if (!s) return kSnBad;
  s->initialised = 0;  // the record list goes with the class, after the root directory
  return 0;
}
