// The public entity calls: thin frames that check their arguments and call the
// internal operation that does the work.

#include "sn_internal.h"

namespace {

// Guards and forwards the public calls on entity classes, masks, reference lists, entities and
// strings. A missing required argument ends the call at once, with null from those that return a
// pointer and kSnBad from those that return a status; otherwise the internal operation's result
// goes back unchanged. Optional entity names are brought to one form first, so that a null pointer
// and a name the string functions regard as null both arrive as null. Some arguments are passed on
// unchecked, leaving their handling to the internal operation.
bool given(const char *name) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  return name && f && !f->is_null(name);
}

// Also gives null when no string function table is available, in which case a real name is dropped
// as well.
const char *name_or_none(const char *name) { return given(name) ? name : nullptr; }

}  // namespace

/* ---- classes --------------------------------------------------------------------------------------- */

KI_API KtEntityClass *KiEntityClassCreate(const char *name) {
  // A class name is required, so null and empty are refused here by a plain character test; the
  // string function table is not consulted as it is for entity names.
  return name && *name ? ks_sn_entity_class_create(name, 0) : nullptr;
}

KI_API KtEntityClass *KiEntityClassCreateUser(const char *name, const char *shader_class_name) {
  return name && *name ? ks_sn_entity_class_create_user(name, shader_class_name) : nullptr;
}

KI_API KtStatus KiEntityClassDestroy(KtEntityClass *c) { return c ? ks_sn_entity_class_destroy(c) : kSnBad; }

KI_API KtStatus KiEntityClassSetCallBack(KtEntityClass *c, KtNat32 slot, KtFunc function) {
  return c ? ks_sn_entity_class_set_callback(c, slot, function) : kSnBad;
}

KI_API KtStatus KiEntityClassSetAttribute(KtEntityClass *c, KtNat32 kind, const _data *value) {
  return c ? ks_sn_entity_class_set_attrib(c, kind, value) : kSnBad;
}

KI_API KtStatus KiEntityClassGetAttribute(KtEntityClass *c, KtNat32 kind, _data *value) {
  return c ? ks_sn_entity_class_get_attrib(c, kind, value) : kSnBad;
}

// Unlike its neighbours, this passes c on without a null test.
KI_API KtNat32 KiEntityClassGetType(KtEntityClass *c) { return ks_sn_entity_class_get_type(c); }

/* ---- masks ------------------------------------------------------------------------------------------ */

KI_API _KtMask KiMaskOperation(_KtMask mask, KtNat32 operation, KtInt32 count, const KtNat32 *list) {
  return ks_sn_mask_operation(mask, operation, count, list);
}

KI_API _KtMask KiMaskFlagOperation(_KtMask mask, KtNat32 operation, KtNat32 member) {
  // Treats the single member as a list of one. The list is the address of this call's own
  // parameter, so it is valid only until the call returns.
  return ks_sn_mask_operation(mask, operation, 1, &member);
}

KI_API _KtMask KiMaskBinaryOperation(_KtMask a, KtNat32 operation, _KtMask b) {
  return ks_sn_mask_binary_operation(a, operation, b);
}

KI_API KtInt32 KiMaskGetFlags(_KtMask mask, KtNat32 **list) { return ks_sn_mask_get_flags(mask, list); }

KI_API _KtMask KiEntityMaskGetCapsMask(_KtMask mask, KtBoolean suppress) {
  return ks_sn_entity_mask_get_caps_mask(mask, suppress);
}

KI_API _KtMask KiCapsMaskGetEntityMask(_KtMask capabilities) { return ks_sn_entity_mask_from_caps_mask(capabilities); }

/* ---- reference lists ------------------------------------------------------------------------------------ */

KI_API KtEntityRef *KiEntityRefPrepend(KtEntityRef *list, _KtEntity *entity) {
  // A null entity yields null and not the old list, so assigning the result straight back to the
  // list variable would lose the list.
  return entity ? ks_sn_entity_ref_prepend(list, entity) : nullptr;
}
// Null in gives null out, so a loop can step along the list until it gets null.
KI_API KtEntityRef *KiEntityRefGetNext(KtEntityRef *node) { return node ? node->next : nullptr; }
KI_API _KtEntity *KiEntityRefGetEntity(KtEntityRef *node) { return node ? node->entity : nullptr; }
KI_API KtStatus KiEntityRefDestroy(KtEntityRef *list) { return list ? ks_sn_entity_ref_destroy(list) : kSnBad; }
KI_API KtStatus KiEntityRefSetEntity(KtEntityRef *, _KtEntity *) { return kSnBad; }
KI_API KtStatus KiEntityRefSetNext(KtEntityRef *, KtEntityRef *) { return kSnBad; }

/* ---- life cycle -------------------------------------------------------------------------------------- */

KI_API _KtEntity *KiEntityCreate(const char *name, KtEntityClass *c, void *data) {
  return c ? ks_sn_entity_create(name_or_none(name), c, data) : nullptr;
}

KI_API _KtEntity *KiEntityCreateUser(const char *name, const char *user_class_name, void *shader) {
  // The class name and the shader are both required, while the entity's own name may be missing.
  return user_class_name && shader ? ks_sn_entity_create_user(name_or_none(name), user_class_name, shader) : nullptr;
}

KI_API _KtEntity *KiEntityCreateDirectory(const char *name, _KtMask child_mask) {
  return ks_sn_directory_create(name_or_none(name), child_mask);
}

KI_API _KtEntity *KiEntityCreateReference(const char *name, _KtEntity *target) {
  return target ? ks_sn_reference_create(name_or_none(name), nullptr, target) : nullptr;
}

KI_API _KtEntity *KiEntityCreateCopy(const char *name, _KtEntity *e, KtNat32 flags) {
  return e ? ks_sn_entity_copy(e, name_or_none(name), flags) : nullptr;
}

KI_API _KtEntity *KiEntityCopy(_KtEntity *e, const char *name) {
  return e ? ks_sn_entity_copy(e, name_or_none(name), 0) : nullptr;
}

KI_API _KtEntity *KiEntityLink(_KtEntity *e, const char *name) {
  // Same operation as the two copies above; only the flag differs, since KiEntityCopy passes 0 and
  // KiEntityCreateCopy the caller's flags.
  return e ? ks_sn_entity_copy(e, name_or_none(name), KI_ENTITY_COPY_LINK) : nullptr;
}

KI_API KtStatus KiEntityAssign(_KtEntity *target, _KtEntity *source, KtNat32 flags) {
  // Only a call with both entities null is refused; with one of them null it still goes through.
  if (!target && !source) return kSnBad;
  return ks_sn_entity_assign(target, source, flags);
}

KI_API KtStatus KiEntityDestroy(_KtEntity *e) { return e ? ks_sn_entity_destroy(e, 0) : kSnBad; }

KI_API _KtEntity *KsEntityCreatePreDefined(const char *name, _KtMask mask) {
  return sn_entity_create_pre_defined(name_or_none(name), mask);
}

/* ---- containers and searches ---------------------------------------------------------------------------- */

KI_API KtStatus KiEntitySetEntity(_KtEntity *container, _KtEntity *e, _KtEntity *position, KtNat32 mode) {
  // The internal call takes the entity first and the container second, the reverse of this
  // signature. Only the entity is required; a null container or position is passed on.
  return e ? ks_sn_entity_exchange(e, container, position, mode) : kSnBad;
}

KI_API KtInt32 KiEntityFind(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc filter, KtInt32 depth,
                            KtNat32 flags, KtNat32 max_count, KtEntityRef **list) {
  // Cleared before the search, so the caller never reads an old pointer from it if nothing is
  // stored.
  if (list) *list = nullptr;
  name = name_or_none(name);
  // The root directory stands in only when neither a name nor a root is given. A named search
  // without a root goes on with a null root, and so does an unnamed one when there is no tree.
  if (!name && !root) {
    KtSnTree *t = ks_sn_tree();
    root = t ? t->root_directory : nullptr;
  }
  return ks_sn_entity_find(root, name, mask, filter, depth, flags, max_count, list);
}

KI_API KtStatus KiEntitySearch(_KtEntity *root, KtEntitySearch *search, KtNat32 *count, KtEntityRef **list) {
  // At least one output is required, since otherwise the result could not be delivered. A caller
  // who wants just the number can pass a null list.
  if (!count && !list) return kSnBad;
  if (list) *list = nullptr;
  return ks_sn_entity_search(root, search, count, list);
}

/* ---- strings ------------------------------------------------------------------------------------------------ */

KI_API char *KiGStringCreate(const char *text) { return text ? ks_sn_string_new(text) : nullptr; }

KI_API KtStatus KiGStringDestroy(char *string) {
  if (!string) return kSnBad;
  // Frees through the string function table and returns that function's status, so the string must
  // be one those functions can release.
  return ks_sn_string_functions()->dealloc(string);
}
