// Merging one entity into another of its type: the source's children that have a
// namesake in the target replace it (or, when their type is in the merge mask, are
// merged into it), the others are added at the end. Classes with structured class
// data merge through their merge call-back, slot by slot (ks_sn_entity_do_merge).
// The source is consumed: what it still holds afterwards goes with it.

#include "entities/sn_tree.h"
#include "shading/sn_shent.h"

namespace {

// The bits the generic merge never sees: they choose what is merged, not how.
constexpr KtNat32 kMergeChoiceBits = kSnMergeCopy | kSnMergeTreeCopy | kSnMergeIntoCopy | kSnMergeKeepOwners;
constexpr KtNat32 kConsume = KI_ENTITY_DESTROY_FORCE;
constexpr KtNat32 kQuietDestroy = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
// Exchange modes: into a container at its end by force, and out of a parent.
constexpr KtNat32 kAddAtEnd = EXCHANGE_DETACH | EXCHANGE_ATTACH | EXCHANGE_FORCE | EXCHANGE_AFTER;  // 0x3000C
constexpr KtNat32 kTakeOut = EXCHANGE_DETACH;
constexpr KtNat32 kPutIn = EXCHANGE_DETACH | EXCHANGE_ATTACH | EXCHANGE_FORCE;  // 0x30004
// The directory's child-mask variable, written with owner access.
constexpr KtNat32 kVarChildMask = 0x128001u;
// The slot of a shader-holding entity's data that takes an entity.
constexpr KtNat32 kSlotValue = 0x170002u, kSlotAttribute = 7;
constexpr KtStatus kNotHandled = 2;

bool unreadable(_KtEntity *e) { return e && KI_FAILED(ks_sn_defio_proxy_remove(e)); }

// The entity a reference stands for, the entity itself otherwise (none when
// following fails).
_KtEntity *followed(_KtEntity *e) { return sn_entity_is_reference(e) ? sn_entity_follow_to_end(e) : e; }

// Whether `ancestor` is `e` or holds it somewhere below.
bool holds(const _KtEntity *ancestor, const _KtEntity *e) {
  for (const _KtEntity *a = e; a; a = a->parent)
    if (a == ancestor) return true;
  return false;
}

KtNat32 copy_owner_bit(KtNat32 flags) { return (flags & kSnMergeKeepOwners) ? KI_ENTITY_COPY_KEEP_OWNER : 0; }

// A directory or scheme that is to take an entity of a type its child mask lacks
// widens the mask by that type first.
void widen_child_mask(_KtEntity *container, KtNat32 container_type, KtNat32 type) {
  if (container_type != KI_ENTITY_TYPE_DIRECTORY && container_type != KI_ENTITY_TYPE_SCHEME) return;
  _data mask = ki::data_none();
  if (ks_sn_entity_get_variable(container, KI_ENTITY_VAR_CHILD_MASK, &mask) != 0) return;
  auto *children = static_cast<_KtMask>(mask.value.ptr);
  if (ks_sn_mask_flag_in_mask(children, type) > 0) return;
  _data wider = ki::data_ptr(ks_sn_mask_flag_operation(children, KI_MASK_UNION, type));
  ks_sn_entity_set_variable(container, kVarChildMask, &wider);
}

KtStatus add_to_container(_KtEntity *container, KtNat32 container_type, _KtEntity *e, KtNat32 type) {
  if (unreadable(container) || unreadable(e)) return kSnUnread;
  widen_child_mask(container, container_type, type ? type : sn_type_of(e));
  return ks_sn_entity_exchange(e, container, nullptr, kAddAtEnd);
}

KtStatus add_list(_KtEntity *container, KtNat32 container_type, const KtEntityRef *list) {
  KtStatus s = 0;
  for (const KtEntityRef *n = list; n; n = n->next) s |= add_to_container(container, container_type, n->entity, 0);
  return s;
}

// The first node of the list whose entity has the name, or none.
KtEntityRef **namesake(KtEntityRef **list, const char *name) {
  for (KtEntityRef **p = list; *p; p = &(*p)->next)
    if (sn_entity_compare_name((*p)->entity, name) == 0) return p;
  return nullptr;
}

bool significant(const _KtEntity *e) { return e && e->item && (e->item->flags & KI_ENTITY_SIGNIFICANT); }

KtStatus generic_merge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags);

// One source entity meets the target's list: merged into its namesake, kept out by a
// significant namesake, or put in the namesake's place (or at the end without one).
KtStatus merge_one(_KtEntity *target, KtNat32 target_type, _KtEntity *source, _KtEntity *s, KtEntityRef **targets,
                   _KtMask mask, KtNat32 flags) {
  char name[kSnNameSize];
  KtEntityRef **found = ks_sn_entity_get_name(s, name) == 0 ? namesake(targets, name) : nullptr;
  if (!found) return add_to_container(target, target_type, s, 0);
  _KtEntity *t = (*found)->entity;
  if (ks_sn_entity_in_mask(s, mask)) return generic_merge(t, s, mask, flags);
  if (significant(t) && (!significant(s) || (flags & kSnMergeKeepSignificant))) return 0;
  // A namesake that holds the source cannot go without taking the source with it:
  // it stays, and the source's entity goes with the source.
  if (holds(t, source)) return 0;
  const KtStatus s_destroy = ks_sn_entity_destroy(t, kConsume);
  if (KI_FAILED(s_destroy)) return s_destroy;
  KtEntityRef *node = *found;
  *found = node->next;
  ks_sn_entity_ref_free_node(node);
  return add_to_container(target, target_type, s, 0);
}

KtStatus generic_merge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags) {
  if (unreadable(target) || unreadable(source)) return kSnUnread;
  _KtEntity *t = followed(target), *s = followed(source);
  if (!t || !s || sn_destroyed(t) || sn_destroyed(s) || sn_type_of(t) != sn_type_of(s)) return kSnBad;
  // Merging into itself or into something it holds would destroy what it merges into.
  if (holds(s, t)) return kSnBad;
  if (auto merge = sn_slot<KtEntityMergeFunc>(sn_class_of(t), KI_ENTITY_CB_MERGE))
    return merge(t, t->item->data, s, s->item->data, mask, flags);
  KtEntityRef *sources = nullptr;
  if (ks_sn_entity_expand(s, KI_MASK_ALL_ENTITIES, 0, &sources) <= 0) {
    ks_sn_entity_ref_destroy(sources);
    return 0;
  }
  KtEntityRef *targets = nullptr;
  const KtNat32 type = sn_type_of(t);
  KtStatus st = 0;
  if (ks_sn_entity_expand(t, KI_MASK_ALL_ENTITIES, 0, &targets) <= 0) {
    st = add_list(t, type, sources);
  } else {
    const KtEntityRef *n = sources;
    for (; n && targets; n = n->next) st |= merge_one(t, type, s, n->entity, &targets, mask, flags);
    st |= add_list(t, type, n);
  }
  ks_sn_entity_ref_destroy(targets);
  ks_sn_entity_ref_destroy(sources);
  return st;
}

// Destroys what this merge made and was never handed out.
void drop(_KtEntity *made) {
  if (made) ks_sn_entity_destroy(made, kQuietDestroy);
}

}  // namespace

KtStatus ks_sn_entity_generic_merge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags) {
  return generic_merge(target, source, mask, flags);
}

KtStatus ks_sn_entity_add_to_container(_KtEntity *container, KtNat32 container_type, _KtEntity *entity,
                                       KtNat32 type) {
  return add_to_container(container, container_type, entity, type);
}

_KtEntity *ks_sn_entity_merge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags) {
  if (!target || unreadable(target) || unreadable(source)) return nullptr;
  if (sn_destroyed(target) || sn_destroyed(source)) return nullptr;
  _KtEntity *t = followed(target);
  _KtEntity *s = source ? followed(source) : nullptr;
  if (!t || (source && !s)) return nullptr;
  _KtEntity *made_target = nullptr;
  if (flags & kSnMergeIntoCopy) {
    t = made_target = sn_entity_reference_tree_copy(t, mask, copy_owner_bit(flags));
    if (!t) return nullptr;
  }
  if (!s) return t;
  if (flags & kSnMergeCopy) {
    s = ks_sn_entity_copy(s, nullptr, KI_ENTITY_COPY_RE_REFERENCE | copy_owner_bit(flags));
  } else if (flags & kSnMergeTreeCopy) {
    s = sn_entity_reference_tree_copy(s, mask, copy_owner_bit(flags));
  }
  // A source that holds the target is refused before anything is consumed.
  if (!s || holds(s, t)) {
    if (s != followed(source)) drop(s);
    drop(made_target);
    return nullptr;
  }
  ks_sn_entity_update_state(t, 0, nullptr);
  ks_sn_entity_update_state(s, 0, nullptr);
  generic_merge(t, s, mask, flags & ~kMergeChoiceBits);
  ks_sn_entity_update_state(t, 0, nullptr);
  ks_sn_entity_destroy(s, kConsume);
  return t;
}

KtStatus ks_sn_entity_do_merge(_KtEntity *target, KtSnShaderDesc *data, KtNat32 slot, _KtEntity *old_entity,
                               _KtEntity *new_entity, _KtMask mask, KtNat32 flags, KtBoolean merge_old,
                               KtBoolean *done) {
  if (unreadable(target) || unreadable(old_entity) || unreadable(new_entity)) return kSnUnread;
  KtBoolean local = (flags & kSnMergeKeepSignificant) ? 0 : 1;
  KtBoolean &d = done ? *done : local;
  _KtEntity *placed = nullptr;
  if (new_entity && old_entity && merge_old) {
    if (ks_sn_entity_in_mask(new_entity, mask)) {
      const KtStatus s = generic_merge(old_entity, new_entity, mask, flags);
      if (s != kNotHandled) ks_sn_entity_set_modified(old_entity);
      return s;
    }
    if (significant(old_entity) && (!significant(new_entity) || !d)) {
      d = 0;
      return 0;
    }
    const KtStatus s = ks_sn_entity_destroy(old_entity, kConsume);
    if (KI_FAILED(s)) return s;
    placed = new_entity;
  } else if (new_entity) {
    if (!d) return 0;
    placed = new_entity;
  } else if (merge_old || !d) {
    d = 0;
    return 0;
  }
  // Putting in place: into the target's children, or into the slot of its shader data.
  if (!data) {
    if (!placed) {
      d = 0;
      return 0;
    }
    return add_to_container(target, sn_type_of(target), placed, 0);
  }
  if (placed) {
    const KtStatus s = ks_sn_entity_exchange(placed, nullptr, nullptr, kTakeOut);
    if (KI_FAILED(s)) return s;
  }
  _data value = ki::data_ptr(placed);
  value.type = KI_TYPE_SHADER;
  const KtStatus s = ks_sn_shader_entity_set_attrib(target, data, slot & 0xFFFFu, kSlotValue, kSlotAttribute, &value);
  if (KI_FAILED(s)) return s;
  d = 1;
  ks_sn_entity_set_modified(target);
  return 0;
}

_KtEntity *sn_entity_reference_tree_copy(_KtEntity *e, _KtMask mask, KtNat32 flags) {
  if (!e || sn_destroyed(e)) return nullptr;
  if (sn_entity_is_reference(e) && !ks_sn_mask_flag_in_mask(mask, sn_type_of(e)))
    return ks_sn_entity_copy(e, nullptr, flags | KI_ENTITY_COPY_RE_REFERENCE);
  if (!ks_sn_mask_flag_in_mask(mask, ks_sn_entity_get_type(e, nullptr)))
    return ks_sn_entity_copy(e, nullptr, flags | KI_ENTITY_COPY_REFERENCE);
  _KtEntity *copy = ks_sn_entity_copy(e, nullptr, flags | KI_ENTITY_COPY_SHALLOW);
  if (!copy) return nullptr;
  KtEntityRef *children = nullptr;
  ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, 0, &children);
  for (const KtEntityRef *n = children; n; n = n->next) {
    _KtEntity *child = sn_entity_reference_tree_copy(n->entity, mask, flags);
    if (child && KI_FAILED(ks_sn_entity_exchange(child, copy, nullptr, kPutIn))) drop(child);
  }
  ks_sn_entity_ref_destroy(children);
  return copy;
}
