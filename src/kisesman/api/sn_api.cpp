// The public entity calls: thin frames that check their arguments and call the
// internal operation that does the work.

#include <cstring>

#include "sn_entry.h"
#include "sn_entities.h"

namespace {

// Tells whether a name counts as present. A null pointer does not, nor does a string that the
// string functions report as null. Without string functions no name counts, so a creator that uses
// name_or_none then goes on with no name.
bool given(const char *name) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  return name && f && !f->is_null(name);
}

// Folds the forms of a missing name into a null pointer, so the internal operations called with
// the result have one case to test.
const char *name_or_none(const char *name) { return given(name) ? name : nullptr; }

}  // namespace

/* ---- classes --------------------------------------------------------------------------------------- */

KI_API KtEntityClass *KiEntityClassCreate(const char *name) {
  // The frame comes first and lives until the function returns, so the internal call runs inside
  // it. When it tests false the call must do nothing and return its own failure value: null here,
  // a status or -1 elsewhere. The name is tested by its first character, so an empty string is
  // refused like a null one.
  SnFrame frame;
  if (!frame) return nullptr;
  return name && *name ? ks_sn_entity_class_create(name, 0) : nullptr;
}

KI_API KtEntityClass *KiEntityClassCreateUser(const char *name, const char *shader_class_name) {
  SnFrame frame;
  if (!frame) return nullptr;
  // Only the entity class's name is checked here. The shader class's name goes on as given, null
  // included, and is left to the internal operation.
  return name && *name ? ks_sn_entity_class_create_user(name, shader_class_name) : nullptr;
}

// Two failures stay apart for the caller: KI_SESMAN_STATUS_REFUSED when the frame could not be
// taken, and kSnBad when the class is missing. The other status calls here follow the same
// pattern.
KI_API KtStatus KiEntityClassDestroy(KtEntityClass *c) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return c ? ks_sn_entity_class_destroy(c) : kSnBad;
}

KI_API KtStatus KiEntityClassSetCallBack(KtEntityClass *c, KtNat32 slot, KtFunc function) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return c ? ks_sn_entity_class_set_callback(c, slot, function) : kSnBad;
}

KI_API KtStatus KiEntityClassSetAttribute(KtEntityClass *c, KtNat32 kind, const _data *value) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return c ? ks_sn_entity_class_set_attrib(c, kind, value) : kSnBad;
}

KI_API KtStatus KiEntityClassGetAttribute(KtEntityClass *c, KtNat32 kind, _data *value) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return c ? ks_sn_entity_class_get_attrib(c, kind, value) : kSnBad;
}

// The type comes back in the status word of the other class calls: a refused call
// and a missing class answer as they do.
KI_API KtNat32 KiEntityClassGetType(KtEntityClass *c) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return c ? ks_sn_entity_class_get_type(c) : kSnBad;
}

/* ---- masks ------------------------------------------------------------------------------------------ */

KI_API _KtMask KiMaskOperation(_KtMask mask, KtNat32 operation, KtInt32 count, const KtNat32 *list) {
  SnFrame frame;
  if (!frame) return {};
  return ks_sn_mask_operation(mask, operation, count, list);
}

// The one-member form of KiMaskOperation. It passes the address of its own parameter as a list of
// length 1, and that address is valid only until this call returns.
KI_API _KtMask KiMaskFlagOperation(_KtMask mask, KtNat32 operation, KtNat32 member) {
  SnFrame frame;
  if (!frame) return {};
  return ks_sn_mask_operation(mask, operation, 1, &member);
}

KI_API _KtMask KiMaskBinaryOperation(_KtMask a, KtNat32 operation, _KtMask b) {
  SnFrame frame;
  if (!frame) return {};
  return ks_sn_mask_binary_operation(a, operation, b);
}

// A refused call returns -1, because 0 would read as a valid count of no flags.
KI_API KtInt32 KiMaskGetFlags(_KtMask mask, KtNat32 **list) {
  SnFrame frame;
  if (!frame) return -1;
  return ks_sn_mask_get_flags(mask, list);
}

KI_API _KtMask KiEntityMaskGetCapsMask(_KtMask mask, KtBoolean suppress) {
  SnFrame frame;
  if (!frame) return {};
  return ks_sn_entity_mask_get_caps_mask(mask, suppress);
}

KI_API _KtMask KiCapsMaskGetEntityMask(_KtMask capabilities) {
  SnFrame frame;
  if (!frame) return {};
  return ks_sn_entity_mask_from_caps_mask(capabilities);
}

/* ---- reference lists ------------------------------------------------------------------------------------ */

KI_API KtEntityRef *KiEntityRefPrepend(KtEntityRef *list, _KtEntity *entity) {
  SnFrame frame;
  if (!frame) return nullptr;
  return entity ? ks_sn_entity_ref_prepend(list, entity) : nullptr;
}
// The two readers only follow a field of the node and take no frame. A null node gives null, so a
// walk can step past the end of a list without a test of its own.
KI_API KtEntityRef *KiEntityRefGetNext(KtEntityRef *node) { return node ? node->next : nullptr; }
KI_API _KtEntity *KiEntityRefGetEntity(KtEntityRef *node) { return node ? node->entity : nullptr; }
KI_API KtStatus KiEntityRefDestroy(KtEntityRef *list) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return list ? ks_sn_entity_ref_destroy(list) : kSnBad;
}
// Both setters refuse whatever they are given. They change neither the node nor the entity, so a
// caller cannot relink a list through them.
KI_API KtStatus KiEntityRefSetEntity(KtEntityRef *, _KtEntity *) { return kSnBad; }
KI_API KtStatus KiEntityRefSetNext(KtEntityRef *, KtEntityRef *) { return kSnBad; }

/* ---- life cycle -------------------------------------------------------------------------------------- */

KI_API _KtEntity *KiEntityCreate(const char *name, KtEntityClass *c, void *data) {
  // The class is required but the name is optional: a missing name reaches the internal operation
  // as null. The data pointer is passed on unchecked.
  SnFrame frame;
  if (!frame) return nullptr;
  return c ? ks_sn_entity_create(name_or_none(name), c, data) : nullptr;
}

KI_API _KtEntity *KiEntityCreateUser(const char *name, const char *user_class_name, void *shader) {
  SnFrame frame;
  if (!frame) return nullptr;
  return user_class_name && shader ? ks_sn_entity_create_user(name_or_none(name), user_class_name, shader) : nullptr;
}

KI_API _KtEntity *KiEntityCreateDirectory(const char *name, _KtMask child_mask) {
  SnFrame frame;
  if (!frame) return nullptr;
  return ks_sn_directory_create(name_or_none(name), child_mask);
}

KI_API _KtEntity *KiEntityCreateReference(const char *name, _KtEntity *target) {
  SnFrame frame;
  if (!frame) return nullptr;
  return target ? ks_sn_reference_create(name_or_none(name), nullptr, target) : nullptr;
}

// This call, KiEntityCopy and KiEntityLink end in the same internal copy and differ in the flags:
// the caller's own here, 0 for a plain copy, and KI_ENTITY_COPY_LINK for a link. A change to the
// internal copy affects all three.
KI_API _KtEntity *KiEntityCreateCopy(const char *name, _KtEntity *e, KtNat32 flags) {
  SnFrame frame;
  if (!frame) return nullptr;
  return e ? ks_sn_entity_copy(e, name_or_none(name), flags) : nullptr;
}

KI_API _KtEntity *KiEntityCopy(_KtEntity *e, const char *name) {
  SnFrame frame;
  if (!frame) return nullptr;
  return e ? ks_sn_entity_copy(e, name_or_none(name), 0) : nullptr;
}

KI_API _KtEntity *KiEntityLink(_KtEntity *e, const char *name) {
  SnFrame frame;
  if (!frame) return nullptr;
  return e ? ks_sn_entity_copy(e, name_or_none(name), KI_ENTITY_COPY_LINK) : nullptr;
}

KI_API KtStatus KiEntityAssign(_KtEntity *target, _KtEntity *source, KtNat32 flags) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // One missing side is allowed and goes on to the internal operation; only a call with neither
  // side is refused here. KiEntityMerge applies the same rule, but as it returns an entity, it
  // answers null for a bad call and a refused one alike.
  if (!target && !source) return kSnBad;
  return ks_sn_entity_assign(target, source, flags);
}

KI_API _KtEntity *KiEntityMerge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags) {
  SnFrame frame;
  if (!frame || (!target && !source)) return nullptr;
  return ks_sn_entity_merge(target, source, mask, flags);
}

KI_API KtStatus KiEntityDestroy(_KtEntity *e) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return e ? ks_sn_entity_destroy(e, 0) : kSnBad;
}

KI_API _KtEntity *KsEntityCreatePreDefined(const char *name, _KtMask mask) {
  SnFrame frame;
  if (!frame) return nullptr;
  return sn_entity_create_pre_defined(name_or_none(name), mask);
}

/* ---- containers and searches ---------------------------------------------------------------------------- */

KI_API KtStatus KiEntitySetEntity(_KtEntity *container, _KtEntity *e, _KtEntity *position, KtNat32 mode) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // The internal exchange takes the entity before the container, the reverse of the public order.
  // Both have the same pointer type, so the compiler would not notice a swap. A null container or
  // position is passed on.
  return e ? ks_sn_entity_exchange(e, container, position, mode) : kSnBad;
}

KI_API KtInt32 KiEntityFind(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc filter, KtInt32 depth,
                            KtNat32 flags, KtNat32 max_count, KtEntityRef **list) {
  SnFrame frame;
  if (!frame) return -1;
  // Cleared before the search, so a search that fails early does not leave the caller with an old
  // list pointer. A refused frame returns before this step and leaves the output as it was.
  if (list) *list = nullptr;
  name = name_or_none(name);
  // With neither a name nor a root, the search starts at the tree's root directory. When there is
  // no tree the root stays null and is passed on so. A named search without a root also passes
  // null, since this default applies to unnamed ones only.
  if (!name && !root) {
    KtSnTree *t = ks_sn_tree();
    root = t ? t->root_directory : nullptr;
  }
  return ks_sn_entity_find(root, name, mask, filter, depth, flags, max_count, list);
}

KI_API KtStatus KiEntitySearch(_KtEntity *root, KtEntitySearch *search, KtNat32 *count, KtEntityRef **list) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // Either output alone is enough; a search with neither is refused because it could report
  // nothing. The root and the search description go on unchecked.
  if (!count && !list) return kSnBad;
  if (list) *list = nullptr;
  return ks_sn_entity_search(root, search, count, list);
}

/* ---- variables, actions, update, purge, children, user data -------------------------------------------------- */

namespace {

constexpr int kActionWords = 4;

// The arguments of an action as words: pointers and numbers one word each, and the
// double of the double-setting action, and the distance of a session view's sphere
// work surface, in their words' bits.
constexpr KtNat32 kViewWorkSurface = 0xB08007u, kSphereSurface = 2;

// Reads from a copy of the caller's argument list, so the caller's own list does not advance. The
// words are filled completely on each path, and the copy must be ended before returning, so an
// early return here would skip a required va_end.
void collect(KtNat32 id, va_list arguments, KtEntityWord (&words)[kActionWords]) {
  va_list list;
  va_copy(list, arguments);
  if (sn_var_class_type(id) == 0 && (id & kSnVarIdBase) == KI_ENTITY_ACTION_SET_DOUBLE) {
    words[0] = va_arg(list, KtEntityWord);
    // A double has to be fetched as a double, since calling conventions may pass it elsewhere than
    // an integer word. Its bits are then copied, not converted: 1.0 becomes the pattern
    // 0x3FF0000000000000, not the integer 1. The receiver has to copy the bits back in the same
    // way.
    const KtDouble value = va_arg(list, KtDouble);
    std::memcpy(&words[1], &value, sizeof value);
    words[2] = words[3] = 0;
  } else if ((id & ~0xF0000u) == kViewWorkSurface) {
    // Bits 16 to 19 of the id are ignored when this action is recognised, so 0xB38007 is handled
    // like 0xB08007. Three plain words come first, and the first of them is the surface kind,
    // which decides whether a fourth argument may be read.
    for (int i = 0; i < 3; ++i) words[i] = va_arg(list, KtEntityWord);
    // Only a sphere comes with its distance.
    const KtDouble distance = static_cast<KtNat32>(words[0]) == kSphereSurface ? va_arg(list, KtDouble) : 0.0;
    std::memcpy(&words[3], &distance, sizeof distance);
  } else {
    for (KtEntityWord &w : words) w = va_arg(list, KtEntityWord);
  }
  va_end(list);
}

}  // namespace

KI_API KtStatus KiEntityGetVariable(_KtEntity *e, KtNat32 id, _data *value) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // A null value is accepted only when the id carries KI_ENTITY_VAR_QUERY; an id of 0 is refused
  // either way. The entity is not checked here, so a null one reaches the internal operation.
  // KiEntitySetVariable applies the same test.
  if (id == 0 || (!value && !(id & KI_ENTITY_VAR_QUERY))) return kSnBad;
  return ks_sn_entity_get_variable(e, id, value);
}

KI_API KtStatus KiEntitySetVariable(_KtEntity *e, KtNat32 id, _data *value) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (id == 0 || (!value && !(id & KI_ENTITY_VAR_QUERY))) return kSnBad;
  return ks_sn_entity_set_variable(e, id, value);
}

namespace {

// The guarded action: the guard's sub-key is the action id.
KtStatus ks_sn_api_entity_action(_KtEntity *e, KtNat32 id, va_list arguments) {
  SnFrame frame(static_cast<KtInt32>(id));
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // The arguments are unpacked only after the frame is granted, so a refused action reads none of
  // them. The words live on this stack frame, and the internal operation may use them only while
  // it runs.
  KtEntityWord words[kActionWords];
  collect(id, arguments, words);
  return ks_sn_entity_action(e, id, words);
}

}  // namespace

KI_API KtStatus KsEntityAction(_KtEntity *e, KtNat32 id, va_list arguments) {
  return ks_sn_api_entity_action(e, id, arguments);
}

// The variadic form wraps the list in a va_list and shares the path of KsEntityAction. The status
// is kept in a local because va_end has to run before the return.
KI_API KtStatus KiEntityAction(_KtEntity *e, KtNat32 id, ...) {
  va_list arguments;
  va_start(arguments, id);
  const KtStatus s = KsEntityAction(e, id, arguments);
  va_end(arguments);
  return s;
}

KI_API KtNat32 KiEntityUpdate(_KtEntity *e, KtInt32 mode) {
  SnFrame frame;
  if (!frame) return {};
  // A refused call and a null entity both give 0, so a caller cannot tell either from an update
  // whose result is 0.
  return e ? ks_sn_entity_update_state(e, mode, nullptr) : 0;
}

KI_API KtStatus KiEntityPurge(_KtEntity *e, KtNat32 flags) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return e ? ks_sn_entity_purge(e, flags) : kSnBad;
}

KI_API KtInt32 KiEntityGetChildren(_KtEntity *e, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  SnFrame frame;
  if (!frame) return -1;
  // This test stands before the output is cleared: with a null entity, as with a refused frame,
  // the caller's list pointer stays as it was. Past this point it is null until the internal call
  // fills it.
  if (!e) return -1;
  if (list) *list = nullptr;
  return ks_sn_entity_expand(e, mask, flags, list);
}

KI_API KtStatus KiEntitySetUserData(_KtEntity *e, const char *name, KtNat32 flags, const _data *value) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // At least one of the name and the value is needed. A name without a value, or a value without a
  // name, goes on to the internal operation, as does a null entity.
  if (!name && !value) return kSnBad;
  return ks_sn_entity_set_user_data(e, name, flags, value);
}

KI_API KtStatus KiEntityGetUserData(_KtEntity *e, const char *name, KtNat32 flags, _data *value) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return ks_sn_entity_get_user_data(e, name, flags, value);
}

// When the call is refused or the entity is null the answer is 1, so code that walks a tree and
// descends into whatever is not a leaf stops here.
KI_API KtInt32 KiEntityIsLeaf(_KtEntity *e) {
  SnFrame frame;
  if (!frame) return 1;
  return e ? ks_sn_entity_is_leaf(e) : 1;
}

KI_API KtInt32 KiEntityIsType(_KtEntity *e, KtNat32 type) {
  SnFrame frame;
  if (!frame) return 0;
  // Type 0 matches anything, even a null entity, so this test has to come before the one on the
  // entity. A refused frame still answers 0.
  if (type == 0) return 1;
  return e ? ks_sn_entity_is_type(e, type) : 0;
}

// own_type is not written here when the frame is refused or the entity is null, so a caller should
// set it beforehand if it reads it after a result of 0.
KI_API KtNat32 KiEntityGetType(_KtEntity *e, KtNat32 *own_type) {
  SnFrame frame;
  if (!frame) return {};
  return e ? ks_sn_entity_get_type(e, own_type) : 0;
}

KI_API KtStatus KiEntityDebug(_KtEntity *e, KtNat32 flags) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return ks_sn_entity_debug(e, nullptr, flags);
}

/* ---- strings ------------------------------------------------------------------------------------------------ */

KI_API char *KiGStringCreate(const char *text) {
  SnFrame frame;
  if (!frame) return nullptr;
  // Only a null text is turned away here. An empty one is passed on, unlike the class creators
  // above, which refuse an empty name.
  return text ? ks_sn_string_new(text) : nullptr;
}

KI_API KtStatus KiGStringDestroy(char *string) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (!string) return kSnBad;
  return ks_sn_string_functions()->dealloc(string);
}
