// Primitive tags: the tag property and the module's counter from which new
// primitives take their tags.

#include "pg_internal.h"

// Hands out tag numbers from one counter, which start-up, generating, seeding and resetting change
// under the same lock. Generating a number attaches it to nothing: storing it on a primitive is a
// separate call that goes through the property functions. Zero means no tag, so it is refused as a
// tag and as a seed.
KtStatus ks_pg_init_ptag(void) {
  KtStatus s = 0;
  PgLock hold(g_pg->tag_lock, s);
  g_pg->tag_counter = 1;
  return 0;
}

KtStatus ks_pg_term_ptag(void) { return 0; }

KI_API KtStatus KiPrimitiveSetTag(KtPrim *p, KtNat32 tag) {
  if (!p || tag == 0) return KI_COND_BAD_ARG;
  _data v = pg_value(KI_TYPE_NAT32_PTR, &tag);
  return KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_TAG, &v);
}

KI_API KtNat32 KiPrimitiveGetTag(KtPrim *p) {
  if (!p) return 0;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TAG, &v) != 0 || !v.value.ptr) return 0;
  KtNat32 tag;
  std::memcpy(&tag, v.value.ptr, sizeof tag);
  return tag;
}

KI_API KtNat32 KiPrimitiveTagGenerate(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  PgLock hold(v->tag_lock, s);
  const KtNat32 tag = v->tag_counter++;
  // Once 4294967295 is handed out the counter wraps to 0 and is moved on to 1.
  if (v->tag_counter == 0) v->tag_counter = 1;  // 0 is no tag
  return tag;
}

KI_API KtStatus KiPrimitiveTagSetSeed(KtNat32 seed) {
  PgVars *v = g_pg;
  if (seed == 0 || !v) return KI_COND_BAD_ARG;
  KtStatus s = 0;
  PgLock hold(v->tag_lock, s);
  v->tag_counter = seed;
  return 0;
}

KI_API KtStatus KiPrimitiveTagReset(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  PgLock hold(v->tag_lock, s);
  v->tag_counter = 1;
  return 0;
}
