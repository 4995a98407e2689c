// Primitive flags: the whole word, sidedness, shadow casting and receiving,
// backdrop, the internal flags property and the primitive's contents. The
// per-bit setters pass a group's change down to its members.

#include "pg_expand.hpp"

namespace {

constexpr KtStatus kNullPrim = KI_STATUS_ERROR;  // error severity, no failure bit

bool is_group(const KtPrim *p) { return pg_type(p) == KI_PRIM_TYPE_GROUP; }

// A group does not take the bit itself: every member does, by the same rule
// (groups inside groups pass it on in turn). A member that closes a cycle is
// skipped and reported with 0x20000012.
KtStatus set_bit(KtPrim *p, KtPrimFlag bit, bool on) {
  auto apply = [&](KtPrim *q) -> KtStatus {
    if (on)
      q->flags |= bit;
    else
      q->flags &= ~bit;
    return 0;
  };
  if (!is_group(p)) return apply(p);
  auto nothing = [](KtPrim *, size_t) -> KtStatus { return 0; };
  const pgx::MemberWalk w = pgx::walk_members(p, is_group, nothing,
                                              [&](KtPrim *m, size_t) { return apply(m); }, nothing);
  if (w.status) return w.status;
  return w.cyclic ? KI_STATUS_BAD_ARG : 0;
}

inline KtStatus setter(KtPrim *p, KtPrimFlag bit, bool on) { return p ? set_bit(p, bit, on) : kNullPrim; }

}  // namespace

KI_API KtPrimFlag KiPrimitiveGetFlags(KtPrim *p) { return p ? p->flags : 0; }

KI_API KtStatus KiPrimitiveSetFlags(KtPrim *p, KtPrimFlag flags) {
  if (!p) return kNullPrim;
  p->flags = flags;
  return 0;
}

KI_API KtStatus KiPrimitiveSetSidedness(KtPrim *p, KtBoolean sidedness) {
  return setter(p, KI_PRIM_FLAG_SIDEDNESS, sidedness != 0);
}
KI_API KtBoolean KiPrimitiveGetSidedness(KtPrim *p) { return p && (p->flags & KI_PRIM_FLAG_SIDEDNESS) ? 1 : 0; }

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
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_INTERNAL_FLAGS, &v) != 0 || !v.value.ptr) return 0;
  KtBitfield flags;
  std::memcpy(&flags, v.value.ptr, sizeof flags);
  return flags;
}

KI_API KtStatus KiPrimitiveSetContents(KtPrim *p, KtContents *contents) {
  if (!p || !contents) return kNullPrim;
  PgThread &t = t_pg;
  const KtBoolean was = t.changing_contents;
  t.changing_contents = 1;
  _data v = pg_value(KI_TYPE_POINTER, &contents);
  const KtStatus s = KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_CONTENTS, &v);
  t.changing_contents = was;
  return s;
}

KI_API KtContents *KiPrimitiveGetContents(KtPrim *p) { return p ? p->contents : nullptr; }
