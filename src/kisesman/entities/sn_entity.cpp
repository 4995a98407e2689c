// The life cycle of entities: creating handles and items and naming them,
// user-class entities, deep, linked and reference copies, assigning contents,
// destroying, and the pre-defined directories.

#include <cstring>

#include "kiksaio.h"
#include "kishaddb.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "sn_descriptor.h"
#include "sn_session_record.h"

namespace {

// Makes, copies, refills and destroys entities, where a handle carries the name and parent and an
// item carries the class and contents, and several handles may share one item. Creation goes from
// item to handle, links and registers the handle, and unwinds when a step fails. A copy gets an
// item of its own through the class's copy call-back, shares the source's item, or is a new
// reference. Destroying first takes the handle out of its parent through ks_sn_entity_exchange,
// then unlinks it, and the item goes with its last handle. The tree's mode_flags and
// destroying_unknown are shared state, changed for the span of one call and put back afterwards.
constexpr KtNat32 kDefaultNameMessage = 420;
constexpr KtNat32 kPreDefinedNames = 3100;
constexpr KtNat32 kPrimitiveVariable = 78;
// Used with a null container: the exchange then drops EXCHANGE_ATTACH and just takes the entity
// out. The bit 0x20000000 makes it leave out message 123 to the entity's references, which hear
// message 102 from the destroy instead.
constexpr KtNat32 kDetachMode = EXCHANGE_UNCHECKED | EXCHANGE_ATTACH | EXCHANGE_DETACH | 0x20000000u;  // 0xA0030000
// Undoes the detach when an item refuses to be destroyed. Being unchecked, it skips the access
// checks and also the renaming among siblings, so the entity returns under its old name.
constexpr KtNat32 kPutBackMode = EXCHANGE_UNCHECKED | EXCHANGE_QUIET | EXCHANGE_ATTACH | EXCHANGE_DETACH;
constexpr KtNat32 kPlacesFlags = KI_EXPAND_HIDDEN | KI_EXPAND_PLACES;
constexpr KtNat32 kRelaxedAccess = 0x20000;

// Null until the module exists and its tree is initialised, so the functions here test the result
// before they touch any shared state.
KtSnTree *tree() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

// A non-null pointer is not enough: the string functions have their own notion of a null string,
// and without those functions no name is accepted.
bool accepted(const char *name) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  return name && f && !f->is_null(name);
}

// Also true when there is no module or the application is not initialised, so an owner can be
// carried over in those cases too.
bool no_current_user() {
  KtSnModule *m = ks_sn_module();
  return !m || !m->appl.initialised || m->appl.context.current_user_word == 0;
}

// The text of message 420 + type, else of 420, else "New Entity", as a new string.
char *default_name(KtNat32 type) {
  char text[kSnTextSize];
  // For class type 5 this tries message 425, then 420. A lookup result of 0 means the text was
  // found.
  if (ks_sn_message_lookup(KI_SN_TABLE_SESMAN, kDefaultNameMessage + type, text, sizeof text) == 0 ||
      ks_sn_message_lookup(KI_SN_TABLE_SESMAN, kDefaultNameMessage, text, sizeof text) == 0)
    return ks_sn_string_new(text);
  return ks_sn_string_new(ks_sn_string_get_constant("New Entity"));
}

// For handles that never got registered. A registered handle goes through sn_handle_retire
// instead.
void free_handle(KtSnTree *t, _KtEntity *e) {
  if (e->name) ks_sn_string_functions()->dealloc(e->name);
  e->name = nullptr;
  KiFreeListDeallocate(t->entity_free_list, e);
}

// Lets go of the entity's item: unlinks it and destroys the item when it was the last
// handle. 0, or the failure of the item's destroy (the entity is linked again).
KtStatus release_item(_KtEntity *e, KtNat32 flags) {
  KtEntityItem *item = e->item;
  if (!item) return 0;
  // Unlinked before the test, so that a non-empty list means other handles still use the item and
  // its contents must stay.
  ks_sn_item_unlink(item, e);
  if (item->entities) return 0;
  KtStatus s = ks_sn_item_destroy(e, item, flags);
  if (KI_FAILED(s)) ks_sn_item_link(item, e);
  return s;
}

}  // namespace

/* ---- creation ------------------------------------------------------------------------------------ */

namespace {

// The interface shader of an entity's class data that answers for the entity, if it
// has one with the argument "kientity". User classes hold the description itself;
// the class data of a built-in class answering the shader index begins with its
// description. Other classes' data is the application's own.
_KtShader *interface_of(_KtEntity *e) {
  if (!e || !e->item || !e->item->data) return nullptr;
  const KtEntityClass *c = e->item->entity_class;
  if (!c) return nullptr;
  // Stays null for classes whose data cannot be read as a description; the function then returns
  // null without looking into that data.
  const KtSnShaderDesc *d = nullptr;
  if (c->class_flags & CLASS_USER) {
    d = static_cast<const KtSnShaderDesc *>(e->item->data);
  } else if (auto get = sn_slot<KtEntityVarFunc>(c, KI_ENTITY_CB_GET_VAR);
             c->class_type < KI_ENTITY_BUILTIN_SLOTS && get &&
             get(e, e->item->data, KI_ENTITY_VAR_SHADER_INDEX | KI_ENTITY_VAR_QUERY, nullptr) == 0) {
    // One dereference more than for a user class: here the data is a structure whose first member
    // points to the description, while there the data is the description itself.
    d = *static_cast<const KtSnShaderDesc *const *>(e->item->data);
  }
  auto *s = static_cast<_KtShader *>(d ? ks_sn_shader_desc_get_shader(d) : nullptr);
  KtBoolean has = 0;
  return s && KsShaderHasArg(s, "kientity", &has) == 0 && has ? s : nullptr;
}

}  // namespace

// To be called again whenever a handle gains contents or an item's contents change. The argument
// holds one handle, so with several handles on one item the last call wins; linking a second
// handle points the interface at that newer one.
void sn_entity_point_interface(_KtEntity *e) {
  if (_KtShader *s = interface_of(e)) {
    _data v = ki::data_ptr(e);
    KiShaderSetArg(s, "kientity", &v);
  }
}

// Puts a new handle on an item the caller supplies, which may already have other handles. On
// failure the handle is undone step by step and null returned, but the item is left alone: a
// caller that made the item just for this handle must free it itself.
_KtEntity *sn_entity_handle_create(const char *name, KtEntityItem *item, _KtEntity *parent) {
  KtSnTree *t = tree();
  if (!t || !item) return nullptr;
  auto *e = static_cast<_KtEntity *>(sn_zalloc(t->entity_free_list, sizeof(_KtEntity)));
  if (!e) return nullptr;
  e->parent = parent;
  // An item without a class counts as type 0 here, which leads to the general default name.
  e->name = accepted(name) ? ks_sn_string_new(name) : default_name(item->entity_class ? item->entity_class->class_type : 0);
  if (!e->name) {
    free_handle(t, e);
    return nullptr;
  }
  e->state = KI_ENTITY_STATE_READY;
  if (KI_FAILED(ks_sn_item_link(item, e))) {
    free_handle(t, e);
    return nullptr;
  }
  if (KI_FAILED(sn_handle_register(e))) {
    // The link already succeeded, so it has to be undone before the record is freed, or the item
    // would keep a freed handle in its list.
    ks_sn_item_unlink(item, e);
    e->item = nullptr;
    free_handle(t, e);
    return nullptr;
  }
  sn_entity_point_interface(e);
  return e;
}

// On success the new item holds the data pointer. On failure just the records made here are freed,
// and the caller still has to dispose of the data.
_KtEntity *ks_sn_entity_create(const char *name, KtEntityClass *entity_class, void *data) {
  KtSnTree *t = tree();
  if (!t || !entity_class) return nullptr;
  KtEntityItem *item = ks_sn_item_create(entity_class, data, 0);
  if (!item) return nullptr;
  _KtEntity *e = sn_entity_handle_create(name, item, nullptr);
  if (!e) KiFreeListDeallocate(t->item_free_list, item);  // the class data stays the caller's
  return e;
}

_KtEntity *ks_sn_entity_create_user(const char *name, const char *user_class_name, void *shader) {
  KtSnTree *t = tree();
  if (!t || !user_class_name || !shader) return nullptr;
  KtEntityClass *c = nullptr;
  // Walks the capacity rather than a count, since slots may be empty. The first class with a
  // matching name ends the search.
  for (KtNat32 i = 0; i < t->user_class_capacity && !c; ++i)
    if (t->user_classes[i] && t->user_classes[i]->name && std::strcmp(t->user_classes[i]->name, user_class_name) == 0)
      c = t->user_classes[i];
  if (!c || !c->user_class_name) return nullptr;
  const char *type = ks_sn_shader_get_type(shader, nullptr);
  // The shader must be of the very type the user class was made for; the comparison is exact and
  // case-sensitive.
  if (!type || std::strcmp(type, c->user_class_name) != 0) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) return nullptr;
  _KtEntity *e = ks_sn_entity_create(name, c, d);
  if (!e) {
    // Cleared before the description is destroyed, so that destroying it cannot reach the caller's
    // shader.
    d->shader = nullptr;  // the shader stays the caller's
    ks_sn_shader_desc_destroy(nullptr, d, 0);
  }
  return e;
}

/* ---- copy ------------------------------------------------------------------------------------------ */

_KtEntity *ks_sn_entity_copy(_KtEntity *source, const char *name, KtNat32 flags) {
  KtSnTree *t = tree();
  if (!t || !source || KI_FAILED(ks_sn_defio_proxy_remove(source))) return nullptr;
  if (sn_destroyed(source) || !source->item) return nullptr;
  if (!ks_sn_entity_get_access(source, 1, 0)) return nullptr;
  if (sn_header_only(source)) {
    sn::notify(nullptr, KI_NOTIFY_DEBUG, 111, nullptr, ks_sn_entity_get_name_for_output(source),
               static_cast<const void *>(source), ks_sn_string_get_constant("KiEntityCopy()"));
    return nullptr;
  }
  // A source that stands in a container gets its copy's parent from the tree's copy_destination; a
  // source without a parent gives a copy without one.
  _KtEntity *parent = source->parent ? t->copy_destination : nullptr;
  KtNat32 kept_tracking = 0;
  // This flag decides by the source. A reference with contents is copied as a new reference, even
  // if a link was asked for, and keeps its tracking bits; anything else loses the reference flag
  // and is copied by the remaining flags.
  if (flags & KI_ENTITY_COPY_RE_REFERENCE) {
    if (sn_type_of(source) == KI_ENTITY_TYPE_REFERENCE && source->item->data) {
      flags = (flags & ~(KI_ENTITY_COPY_LINK | KI_ENTITY_COPY_RE_REFERENCE)) | KI_ENTITY_COPY_REFERENCE;
      kept_tracking = static_cast<KtReference *>(source->item->data)->flags & kSnRefTracks;
    } else {
      flags &= ~KI_ENTITY_COPY_REFERENCE;
    }
  }
  // Chosen before a reference is followed below, so a copy made by way of a reference takes the
  // reference's name and not that of the entity it leads to.
  const char *copy_name = accepted(name) ? name : source->name;
  KtEntityClass *c = source->item->entity_class;
  if (!sn_slot<KtEntityCopyFunc>(c, KI_ENTITY_CB_COPY) && sn_entity_is_reference(source)) {
    source = sn_entity_follow(nullptr, source, 0, nullptr);
    if (!source) return nullptr;
    c = source->item->entity_class;
  }
  // Read after the following above, so it is the owner of the entity really copied. It is applied
  // just when KI_ENTITY_COPY_KEEP_OWNER is set and there is no current user.
  const KtNat32 source_owner = source->item->user_spec;
  _KtEntity *copy = nullptr;
  if (flags & KI_ENTITY_COPY_REFERENCE) {
    // The second argument is null or the bare address 1, a yes or no about tracking; it does not
    // point to text and must not be read as a string.
    copy = ks_sn_reference_create(copy_name, kept_tracking ? reinterpret_cast<const char *>(1) : nullptr, source);
    if (!copy) return nullptr;
    copy->parent = parent;
    if ((flags & KI_ENTITY_COPY_KEEP_OWNER) && no_current_user()) copy->item->user_spec = source_owner;
    return copy;
  }
  auto copy_cb = sn_slot<KtEntityCopyFunc>(c, KI_ENTITY_CB_COPY);
  if (!(flags & KI_ENTITY_COPY_LINK) && copy_cb) {
    // The item starts without data because the copy call-back needs the new handle, and the handle
    // needs an item to stand on. The data follows once the call-back has succeeded.
    KtEntityItem *item = ks_sn_item_create(c, nullptr, source->item->flags);
    if (!item) return nullptr;
    copy = sn_entity_handle_create(copy_name, item, parent);
    if (!copy) {
      KiFreeListDeallocate(t->item_free_list, item);
      return nullptr;
    }
    void *data = nullptr;
    KtStatus s = sn_entity_item_copy(source, copy, flags, &data);
    if (KI_FAILED(s)) {
      // The handle is linked and registered by now, so freeing the records directly would leave
      // both behind; the light destroy undoes them.
      sn_entity_light_destroy(copy);
      return nullptr;
    }
    item->data = data;
    if ((flags & KI_ENTITY_COPY_KEEP_OWNER) && no_current_user()) item->user_spec = source_owner;
    // The call inside sn_entity_handle_create found no data yet and did nothing, so the interface
    // is pointed at the copy here.
    sn_entity_point_interface(copy);
  } else {
    // Reached for a requested link and also for a class without a copy call-back. Both handles
    // then share one item, and a change to its contents shows through either.
    copy = sn_entity_handle_create(copy_name, source->item, parent);
    if (!copy) return nullptr;
  }
  if ((copy->item->flags & KI_ENTITY_INHERITED) && !(flags & KI_ENTITY_COPY_KEEP_INHERITED))
    copy->item->flags &= ~KI_ENTITY_INHERITED;
  return copy;
}

/* ---- assign --------------------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_assign(_KtEntity *target, _KtEntity *source, KtNat32 flags) {
  // Gives target the contents of source, in one of three ways: sharing the source's item, taking
  // over its data, or copying it. The target handle keeps its name and parent throughout. A null
  // source means the entity that target, which must then be a reference, leads to.
  KtSnTree *t = tree();
  if (!t || !target) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(target)) || KI_FAILED(ks_sn_defio_proxy_remove(source))) return kSnUnread;
  if (sn_destroyed(target) || !target->item) return kSnBad;
  for (_KtEntity *e : {target, source})
    if (e && sn_header_only(e)) {
      sn::notify(nullptr, KI_NOTIFY_DEBUG, 111, nullptr, ks_sn_entity_get_name_for_output(e),
                 static_cast<const void *>(e), ks_sn_string_get_constant("KiEntityAssign()"));
      return kSnBad;
    }
  if (!source) {
    if (!sn_entity_is_reference(target)) return kSnBad;
    source = sn_entity_follow(nullptr, target, 0, nullptr);
    if (!source) return kSnBad;
  } else {
    if (sn_destroyed(source) || source == target || !source->item) return kSnBad;
    // Followed for the class comparison. A reference to a camera may thus be assigned to a camera,
    // though the two classes differ at first. The target itself is still what gets written, even
    // if it is a reference.
    _KtEntity *ft = target, *fs = source;
    if (target->item->entity_class != source->item->entity_class) {
      if (sn_entity_is_reference(target)) ft = sn_entity_follow(nullptr, target, 1, nullptr);
      if (sn_entity_is_reference(source)) fs = sn_entity_follow(nullptr, source, 1, nullptr);
      if (!ft || !fs) return kSnBad;
      if (ft->item->entity_class != fs->item->entity_class && !(flags & KI_ENTITY_ASSIGN_ANY_CLASS)) return kSnBad;
    }
    if (flags & KI_ENTITY_ASSIGN_CHECK_READ) {
      if (!ks_sn_entity_get_access(fs, 1, kRelaxedAccess)) return sn_entity_access_failure(fs, 1);
      // Under this flag a reference stays the source and is assigned as such, so a reference to
      // target would end up as target's own contents. The item comparison below would not notice,
      // because the reference has its own item.
      if (fs == target) return kSnBad;
    } else {
      source = fs;
    }
    // Two handles on one item already have the same contents; going on would destroy the data that
    // is being assigned.
    if (target->item == source->item) return kSnBad;
  }
  if (!ks_sn_entity_get_access(target, 2, kRelaxedAccess)) return sn_entity_access_failure(target, 2);
  if (!ks_sn_entity_get_access(source, 1, kRelaxedAccess)) return sn_entity_access_failure(source, 1);

  if (flags & KI_ENTITY_ASSIGN_LINK) {
    KtEntityItem *old = target->item;
    KtEntityItem *item = source->item;
    const bool shared = ks_sn_item_use_count(old) > 1;
    // The references that follow target to its new item. If the old item counts 5 and 2 belong to
    // target, a shared item keeps 3 and the new one gains 2; an unshared item hands over all 5.
    // The cap keeps the subtraction from wrapping below zero.
    KtNat32 moved = shared ? ks_sn_reference_get_count(target) : old->reference_count;
    if (moved > old->reference_count) moved = old->reference_count;
    old->reference_count = static_cast<KtNat16>(old->reference_count - moved);
    KtStatus s = release_item(target, 1);
    if (KI_FAILED(s)) {
      old->reference_count = static_cast<KtNat16>(old->reference_count + moved);
      return s;
    }
    s = ks_sn_item_link(item, target);
    if (KI_FAILED(s)) return s;
    item->reference_count = static_cast<KtNat16>(item->reference_count + moved);
  } else {
    KtEntityItem *item = target->item;
    // Replacing contents in place would change every other handle on the item as well, so a shared
    // item is refused; the link branch above has no such limit.
    if (ks_sn_item_use_count(item) > 1) return kSnBad;
    // Stays null when the source has no contents. The target then ends up empty, but with the
    // source's class.
    void *data = nullptr;
    KtEntityClass *source_class = source->item->entity_class;
    if (flags & KI_ENTITY_ASSIGN_MOVE) {
      if (ks_sn_item_use_count(source->item) > 1) return kSnBad;
      KtEntityRef *children = nullptr;
      const bool reference = sn_type_of(source) == KI_ENTITY_TYPE_REFERENCE;
      // The children are listed while the source still has its data, since they must get target as
      // parent later. A reference is not expanded; its contents get a new owner instead.
      if (!reference)
        if (auto expand = sn_slot<KtEntityExpandFunc>(source_class, KI_ENTITY_CB_EXPAND))
          if (source->item->data) expand(source, source->item->data, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &children);
      data = source->item->data;
      // Taken away before the destroy, so the source goes without the contents that target is
      // about to receive. If the destroy fails, the pointer is put back.
      source->item->data = nullptr;
      KtStatus s = ks_sn_entity_destroy(source, KI_ENTITY_DESTROY_FORCE);
      if (KI_FAILED(s)) {
        source->item->data = data;
        ks_sn_entity_ref_destroy(children);
        return s;
      }
      for (KtEntityRef *r = children; r; r = r->next)
        if (r->entity) r->entity->parent = target;
      ks_sn_entity_ref_destroy(children);
      if (reference && data) ks_sn_reference_set_owner(static_cast<KtReference *>(data), target);
    } else if (source->item->data) {
      if (sn_slot<KtEntityCopyFunc>(source_class, KI_ENTITY_CB_COPY)) {
        // The copy call-back sees target without its old contents. They are put back before the
        // status is tested, so a failed copy leaves target as it was.
        void *hidden = item->data;
        item->data = nullptr;
        KtStatus s = sn_entity_item_copy(source, target, 0, &data);
        item->data = hidden;
        if (KI_FAILED(s)) return s;
      } else if (sn_slot<KtEntityDestroyFunc>(source_class, KI_ENTITY_CB_DESTROY)) {
        // Two items cannot own one class data that the class destroys: both would
        // destroy it. Without a copy call-back such contents cannot be assigned.
        return kSnBad;
      } else {
        // Without copy and destroy call-backs nobody here frees the data, and both items simply
        // hold the same pointer.
        data = source->item->data;
      }
    }
    if (item->data) {
      if (auto destroy = sn_slot<KtEntityDestroyFunc>(item->entity_class, KI_ENTITY_CB_DESTROY)) {
        const KtNat32 state = target->state;
        // Marked destroyed while its old contents go, so code that checks the state during the
        // call-back treats it as such; the handle lives on, and its state returns right after.
        target->state = KI_ENTITY_STATE_DESTROYED;
        destroy(target, item->data, 1);
        target->state = state;
      }
    }
    // Comes after the old contents are destroyed, because that needed the destroy call-back of the
    // old class.
    ks_sn_item_set_class(item, source_class);
    item->data = data;
    item->flags &= ~KI_ENTITY_INHERITED;
  }
  ks_sn_entity_set_modified(target);
  sn_entity_point_interface(target);
  if (!(t->mode_flags & kSnModeNoExchangeNotify))
    sn::notify(nullptr, KI_NOTIFY_INFORMATION, 128, nullptr, ks_sn_entity_get_name_for_output(target),
               static_cast<const void *>(target));
  // The stamp belongs to the class of the entity finally reached, so changing a reference marks
  // the class it leads to and not the reference class.
  _KtEntity *followed = sn_entity_is_reference(target) ? sn_entity_follow(nullptr, target, 1, nullptr) : target;
  if (followed && followed->item && followed->item->entity_class)
    followed->item->entity_class->modify_stamp = t->update_stamp;
  return 0;
}

/* ---- destroy ---------------------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_destroy_unknown_data(void *, void *unknown) {
  KtSnTree *t = tree();
  if (!unknown) return 0;
  // The kept elements may hold entities read with them: they go without checks and
  // without leaving their parents, which go themselves.
  const KtNat32 outer = t ? t->destroying_unknown : 0;
  if (t) t->destroying_unknown = 1;
  const KtStatus s = KsKSADestroyUnknownData(static_cast<KcUnknownElement *>(unknown));
  if (t) t->destroying_unknown = outer;
  return s;
}

// Removes a handle without access checks, without leaving the parent and without notification. It
// serves copies that failed half-way and entities with just a header. A failing item destroy does
// not stop it, and 0 is still returned.
KtStatus sn_entity_light_destroy(_KtEntity *e) {
  KtSnTree *t = tree();
  if (!t || !e) return kSnBad;
  ks_sn_entity_destroy_unknown_data(nullptr, e->unknown_elements);
  e->unknown_elements = nullptr;
  KtStatus s = release_item(e, 1);
  if (KI_FAILED(s)) ks_sn_item_unlink(e->item, e);  // a record nobody reaches any more is dropped
  sn_handle_retire(e);
  return 0;
}

namespace {

// Rewrites the places in the class data that hold the handle going away to hold the
// first remaining one.
void rewrite_places(_KtEntity *e, KtEntityItem *item) {
  auto expand = sn_slot<KtEntityExpandFunc>(item->entity_class, KI_ENTITY_CB_EXPAND);
  // The caller has already unlinked the handle going away, so the head of the list is another
  // handle. With none left there is nothing to rewrite.
  _KtEntity *remaining = item->entities ? item->entities->entity : nullptr;
  if (!expand || !item->data || !remaining) return;
  KtEntityRef *places = nullptr;
  expand(remaining, item->data, KI_MASK_ALL_ENTITIES, kPlacesFlags, &places);
  for (KtEntityRef *r = places; r; r = r->next) {
    // With KI_EXPAND_PLACES the list holds addresses of the fields that store entity pointers, not
    // entities, hence the cast and the extra dereference.
    auto **place = reinterpret_cast<_KtEntity **>(r->entity);
    if (place && *place == e) *place = remaining;
  }
  ks_sn_entity_ref_destroy(places);
  // The interface answers for the handle going away only if it named it; one naming
  // another handle of the item keeps that one.
  if (_KtShader *s = interface_of(remaining)) {
    _data named = ki::data_none();
    if (KiShaderGetArg(s, "kientity", &named) == 0 && named.value.ptr == e) sn_entity_point_interface(remaining);
  }
}

// The order matters throughout: check access, leave the parent, mark as destroyed, collect what is
// needed later, destroy the item, and then notify and retire the handle. Refusals before the mark
// leave the entity as it was.
KtStatus destroy_proper(KtSnTree *t, _KtEntity *e, KtNat32 flags) {
  if (!t->destroying_unknown) {
    const KtNat32 access = (flags & (KI_ENTITY_DESTROY_RELAXED | KI_ENTITY_DESTROY_FORCE)) ? kRelaxedAccess : 0;
    if (!ks_sn_entity_get_access(e, kSnDelete, access)) return sn_entity_access_failure(e, kSnDelete);
  }
  _KtEntity *parent = e->parent;
  bool detached = false;
  // Skipped while the parent is still being read or while unknown elements are destroyed; the
  // parent then keeps its entry.
  if (parent && !sn_entity_being_read(parent) && !t->destroying_unknown) {
    KtStatus s = ks_sn_entity_exchange(e, nullptr, nullptr, kDetachMode);
    if (KI_FAILED(s)) {
      ks_sn_session_output_message(nullptr, "(ks_sn_entity_destroy) Detach of \"%s\" failed\n",
                                   ks_sn_entity_get_name_for_output(e));
      return s;
    }
    detached = true;
  }
  const KtNat32 state = e->state;
  // Must follow the detach, as the exchange rejects an entity that is already marked destroyed.
  e->state = KI_ENTITY_STATE_DESTROYED;
  KtEntityItem *item = e->item;
  // Stands in for the item once it is gone: the notifications and the output name below still go
  // through e->item. Its pointers to contents are cleared, because what they lead to is destroyed
  // with the item, while class, flags and counts stay readable.
  KtEntityItem snapshot;
  const bool only = ks_sn_item_use_count(item) == 1;
  if (only) {
    snapshot = *item;
    snapshot.data = nullptr;
    snapshot.user_data = nullptr;
    snapshot.entities = nullptr;
    snapshot.unknown_elements = nullptr;
    snapshot.deferred_proxy = nullptr;
  }
  const KtNat32 type = item && item->entity_class ? item->entity_class->class_type : 0;
  // Asked now, while the contents still exist; the value is needed after the item is gone, to take
  // the primitive out of the selection.
  void *primitive = nullptr;
  if (item && item->entity_class && (item->entity_class->class_flags & CLASS_PRIMITIVE) && !item->deferred_proxy)
    if (auto get = sn_slot<KtEntityVarFunc>(item->entity_class, KI_ENTITY_CB_GET_VAR)) {
      _data v = ki::data_none();
      if (get(e, item->data, kPrimitiveVariable, &v) == 0) primitive = v.value.ptr;
    }
  ks_sn_entity_destroy_unknown_data(nullptr, e->unknown_elements);
  e->unknown_elements = nullptr;
  const KtNat16 references = item ? item->reference_count : 0;
  if (item) {
    ks_sn_item_unlink(item, e);
    if (item->entities) {
      // Other handles keep the contents alive, so just the pointers to this handle inside them
      // have to change.
      rewrite_places(e, item);
    } else {
      KtStatus s = ks_sn_item_destroy(e, item, flags);
      if (KI_FAILED(s)) {
        ks_sn_item_link(item, e);
        if (detached) {
          // Restored before the exchange, which would otherwise refuse to put a destroyed entity
          // back into its parent.
          e->state = state;
          ks_sn_entity_exchange(e, parent, nullptr, kPutBackMode);
        }
        return s;
      }
    }
  }
  if (only) e->item = &snapshot;
  if (!(t->mode_flags & kSnModeNoDestroyNotify))
    sn::notify(nullptr, KI_NOTIFY_INFORMATION, 102, nullptr, ks_sn_entity_get_name_for_output(e),
               static_cast<const void *>(e));
  if (references) ks_sn_reference_notify(e, ks_sn_entity_get_name_for_output(e), 102);
  ks_sn_primitive_destroy_entity(e, type);
  if (primitive) ks_sn_session_remove_prim_from_selection(nullptr, primitive);
  sn_handle_retire(e);
  return 0;
}

}  // namespace

KtStatus ks_sn_entity_destroy(_KtEntity *e, KtNat32 flags) {
  KtSnTree *t = tree();
  if (!t || !e) return kSnBad;
  // A handle destroyed before is no longer live (its record may be gone): it is
  // not read at all.
  if (!sn_handle_is_live(e) || sn_destroyed(e)) return 0;
  if (sn_header_only(e)) return sn_entity_light_destroy(e);
  // Force includes the relaxed access check, so code further down may test for the relaxed bit
  // alone.
  if (flags & KI_ENTITY_DESTROY_FORCE) flags |= KI_ENTITY_DESTROY_RELAXED;
  // A result of 0 means the suspension took hold. It is remembered so that resume is called just
  // for a suspension made here.
  const bool counted = ks_sn_render_queue_suspend(8) == 0;
  const KtNat32 saved = t->mode_flags;
  // Both bits are needed: one silences message 102, the other the messages of the detach that the
  // destroy performs.
  if (flags & KI_ENTITY_DESTROY_QUIET) t->mode_flags |= kSnModeNoDestroyNotify | kSnModeNoExchangeNotify;
  KtStatus s = destroy_proper(t, e, flags);
  // Restores these two bits alone, so other mode bits changed during the destroy survive. If just
  // kSnModeNoDestroyNotify was set before, a quiet destroy ends with that bit set and the exchange
  // bit clear.
  t->mode_flags = (t->mode_flags & ~(kSnModeNoDestroyNotify | kSnModeNoExchangeNotify)) |
                  (saved & (kSnModeNoDestroyNotify | kSnModeNoExchangeNotify));
  if (counted) ks_sn_render_queue_resume();
  return s;
}

/* ---- disinherit ----------------------------------------------------------------------------------------- */

KtStatus sn_entity_disinherit(_KtEntity *e) {
  if (!e || sn_destroyed(e)) return kSnBad;
  // A contained entity is handled by its parent's class, and a parent without an action call-back
  // makes the request fail.
  if (e->parent) {
    auto action = sn_slot<KtEntityActionFunc>(sn_class_of(e->parent), KI_ENTITY_CB_ACTION);
    if (!action) return kSnBad;
    // The entity and the bitfield 0: it stops following and becomes the parent's own.
    KtEntityWord args[2] = {reinterpret_cast<KtEntityWord>(e), 0};
    return action(e->parent, e->parent->item->data, kSnActionSetInherited, args);
  }
  // Without a parent the entity must be a reference: a null source replaces it with the contents
  // it leads to, and anything else gets kSnBad.
  return ks_sn_entity_assign(e, nullptr, 0);
}

/* ---- pre-defined directories ---------------------------------------------------------------------------- */

_KtEntity *sn_entity_create_pre_defined(const char *name, _KtMask mask) {
  _KtEntity *top = ks_sn_directory_create(name, ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
  if (!top) return nullptr;
  KtNat32 *types = nullptr;
  const KtInt32 n = ks_sn_mask_get_flags(mask, &types);
  if (n <= 0 || !types) {
    ks_sn_entity_destroy(top, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  KtNat32 list[1024];
  std::memcpy(list, types, static_cast<size_t>(n) * sizeof(KtNat32));
  KtStatus s = 0;
  for (KtInt32 i = 0; i < n && s == 0; ++i) {
    const KtNat32 t = list[i];
    if (t == 0 || t == KI_ENTITY_TYPE_DIRECTORY || t == KI_ENTITY_TYPE_REFERENCE || t == KI_ENTITY_TYPE_ARCHIVE ||
        t == KI_ENTITY_TYPE_UNKNOWN)
      continue;
    char child_name[256];
    // The name comes from message 3100 plus the type, so type 7 uses message 3107.
    s = ks_sn_messages_make_name(KI_SN_TABLE_SESMAN, kPreDefinedNames + t, child_name, sizeof child_name);
    if (s != 0) break;
    _KtEntity *child = ks_sn_directory_create(child_name, ks_sn_mask(t));
    if (!child) {
      s = kSnNoMemory;
      break;
    }
    // The child has no parent yet, so nothing is taken out anywhere. As EXCHANGE_UNCHECKED is
    // absent, the exchange also makes its name unique among its siblings.
    s = ks_sn_entity_exchange(child, top, nullptr, EXCHANGE_QUIET | EXCHANGE_ATTACH | EXCHANGE_DETACH);
    // A child that was not attached is not reached through the top directory, so it has to be
    // destroyed on its own.
    if (KI_FAILED(s)) ks_sn_entity_destroy(child, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
  }
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(top, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  return top;
}
