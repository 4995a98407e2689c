// Primitive flags: the whole word, sidedness, shadow casting and receiving,
// backdrop, the internal flags property and the primitive's contents. The
// per-bit setters pass a group's change down to its members.

#include "pg_internal.h"

namespace {

// Keeps the state of a primitive in two places. Sidedness, shadow and backdrop bits live in the
// flag word and go through setter and set_bit, while internal flags and contents go through the
// property calls. The bit getters read only the primitive's own word, so after a per-bit set on a
// group they still answer from the group's unchanged word; ask a member instead.
constexpr KtStatus kNullPrim = KI_STATUS_ERROR;  // error severity, no failure bit

// A group does not take the bit itself: every member does, by the same rule, and
// the first failure stops the walk.
KtStatus set_bit(KtPrim *p, KtPrimFlag bit, bool on) {
  // A null member counts as success, so it does not stop the walk over its siblings; setter
  // catches a null primitive at the top.
  if (!p) return 0;
  if (pg_type(p) == KI_PRIM_TYPE_GROUP) {
    auto *list = static_cast<_pref *>(
        pg_ptr_at(pg_layout(p, pg::kPrim), p->properties, KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_PREFS)));
    if (!list) return 0;
    _pref *node = list;
    do {
      const KtStatus s = set_bit(static_cast<KtPrim *>(node->datum), bit, on);
      if (s) return s;
      // The list is a ring, so the walk ends on coming back to its start; a null link ends it too.
      node = node->next;
    } while (node && node != list);
    return 0;
  }
  if (on)
    p->flags |= bit;
  else
    p->flags &= ~bit;
  return 0;
}

inline KtStatus setter(KtPrim *p, KtPrimFlag bit, bool on) { return p ? set_bit(p, bit, on) : kNullPrim; }

}  // namespace

KI_API KtPrimFlag KiPrimitiveGetFlags(KtPrim *p) { return p ? p->flags : 0; }

// Replaces the whole word, type bits included, and passes nothing down to members. To change one
// bit, start from KiPrimitiveGetFlags, or the primitive's type is lost.
KI_API KtStatus KiPrimitiveSetFlags(KtPrim *p, KtPrimFlag flags) {
  if (!p) return kNullPrim;
  p->flags = flags;
  return 0;
}

KI_API KtStatus KiPrimitiveSetSidedness(KtPrim *p, KtBoolean sidedness) {
  return setter(p, KI_PRIM_FLAG_SIDEDNESS, sidedness != 0);
}
KI_API KtBoolean KiPrimitiveGetSidedness(KtPrim *p) { return p && (p->flags & KI_PRIM_FLAG_SIDEDNESS) ? 1 : 0; }

// The stored bit is the negative: casts 0 sets it, any other value clears it, so a zero word means
// shadows are cast.
KI_API KtStatus KiPrimitiveSetShadowCast(KtPrim *p, KtBoolean casts) {
  return setter(p, KI_PRIM_FLAG_NO_SHADOW_CAST, casts == 0);
}
KI_API KtBoolean KiPrimitiveGetShadowCast(KtPrim *p) {
  return p && !(p->flags & KI_PRIM_FLAG_NO_SHADOW_CAST) ? 1 : 0;
}

KI_API KtStatus KiPrimitiveSetShadowReceive(KtPrim *p, KtBoolean receives) {
  return setter(p, KI_PRIM_FLAG_NO_SHADOW_RECEIVE, receives == 0);
}
KI_API KtBoolean KiPrimitiveGetShadowReceive(KtPrim *p) {
  return p && !(p->flags & KI_PRIM_FLAG_NO_SHADOW_RECEIVE) ? 1 : 0;
}

KI_API KtStatus KiPrimitiveSetBackDrop(KtPrim *p, KtBoolean backdrop) {
  return setter(p, KI_PRIM_FLAG_BACKDROP, backdrop != 0);
}
KI_API KtBoolean KiPrimitiveGetBackDrop(KtPrim *p) { return p && (p->flags & KI_PRIM_FLAG_BACKDROP) ? 1 : 0; }

KI_API KtStatus KiPrimitiveSetInternalFlags(KtPrim *p, KtBitfield flags) {
  _data v = pg_value(KI_TYPE_ENUM_PTR, &flags);
  return KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_INTERNAL_FLAGS, &v);
}

KI_API KtBitfield KiPrimitiveGetInternalFlags(KtPrim *p) {
  _data v = ki::data_none();
  // A failed read and a null value pointer both give 0, the same answer as no flags set.
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_INTERNAL_FLAGS, &v) != 0 || !v.value.ptr) return 0;
  KtBitfield flags;
  std::memcpy(&flags, v.value.ptr, sizeof flags);
  return flags;
}

KI_API KtStatus KiPrimitiveSetContents(KtPrim *p, KtContents *contents) {
  if (!p || !contents) return kNullPrim;
  PgThread &t = t_pg;
  // The earlier mark is put back rather than cleared, so a nested call leaves the outer call's
  // mark standing.
  const KtBoolean was = t.changing_contents;
  t.changing_contents = 1;
  // The value carries the address of the local pointer, not the contents pointer itself.
  _data v = pg_value(KI_TYPE_POINTER, &contents);
  const KtStatus s = KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_CONTENTS, &v);
  t.changing_contents = was;
  return s;
}

KI_API KtContents *KiPrimitiveGetContents(KtPrim *p) { return p ? p->contents : nullptr; }
