// The public calls on edges, and the per-thread equivalence table that maps an
// entity of a primitive being copied to its copy.

#include "pg_internal.h"

namespace {

// A property code carries an entity kind beside its slot index; without this test, another
// entity's code would be used as an index into the edge layout.
inline bool of_kind(KtNat32 code) { return KI_PROPERTY_KIND(code) == KI_ENTITY_EDGE; }

}  // namespace

KI_API KtEdge *KiEdgeCreate(KtPrim *p) { return static_cast<KtEdge *>(ks_pg_entity_create(p, pg::kEdge)); }

KI_API KtStatus KiEdgeDestroy(KtPrim *p, KtEdge *e) {
  if (!p) return 0;
  if (e) return ks_pg_deallocate_geom(p, pg::kEdge, pg_layout(p, pg::kEdge), e);
  // A null edge means all of them: the whole ring goes, starting from the primitive's list head.
  return ks_pg_destroy_entity_ring(p, pg::kEdge, pg_list_head(p, pg::kEdge));
}

KI_API KtStatus KiEdgeSetProperty(KtPrim *p, KtEdge *e, KtNat32 code, const _data *value) {
  if (!p || !e) return 0;
  if (!of_kind(code)) return KI_STATUS_BAD_ARG;
  return ks_pg_set_entity_property(pg_layout(p, pg::kEdge), p, e, code, value);
}

KI_API KtStatus KiEdgeGetProperty(KtPrim *p, KtEdge *e, KtNat32 code, _data *value) {
  if (!p || !e) return 0;  // nothing to read, and nothing is written
  if (!value) return KI_STATUS_BAD_ARG;
  if (!of_kind(code)) {
    *value = ki::data_none();
    return KI_STATUS_BAD_ARG;
  }
  return ks_pg_get_entity_property(pg_layout(p, pg::kEdge), p, e, code, value);
}

KI_API KtStatus KiEdgeResetProperty(KtPrim *p, KtEdge *e, KtNat32 code) {
  if (!p) return 0;
  // Code 0 skips the kind test and is handed on to the reset call unchanged.
  if (code != 0 && !of_kind(code)) return KI_STATUS_BAD_ARG;
  const KtEntityContents *l = pg_layout(p, pg::kEdge);
  if (e) return ks_pg_reset_entity_property(l, p, e, code);
  KtStatus s = 0;
  // Statuses are OR-ed, so one failing edge does not stop the walk; a non-zero result tells that
  // some edge failed, but may mix several codes.
  pg_each_in_ring(p, pg::kEdge, pg_list_head(p, pg::kEdge), [&](void *e) { s |= ks_pg_reset_entity_property(l, p, e, code); });
  return s;
}

KI_API KtStatus KiEdgeDebug(void) { return 0; }

KI_API KtEdge *KiEdgeCopy(KtPrim *p, KtEdge *e) {
  void *copy = ks_pg_entity_copy(p, pg::kEdge, e);
  if (!copy) return nullptr;
  // An edge's own one-node reference goes with the edge when it is destroyed: the
  // copy gets a node of its own.
  const KtEntityContents *l = pg_layout(p, pg::kEdge);
  const KtNat32 vrefs = KI_PROPERTY_INDEX(KI_EDGE_PROPERTY_VREFS);
  auto *node = static_cast<KtGenericReference>(pg_ptr_at(l, e, vrefs));
  // A node that is its own successor is a ring of one, owned by this edge. A longer ring is not
  // the edge's own, so the copy keeps the pointer it has.
  if (node && node->next == node) {
    KtGenericReference own = KiGenericReferenceCreate(node->datum);
    // Stored before the null test: the copy must stop naming the source's node even on failure, or
    // deallocating the copy would take that node from the source.
    pg_set_ptr_at(l, copy, vrefs, own);
    if (!own) {
      ks_pg_deallocate_geom(p, pg::kEdge, l, copy);
      return nullptr;
    }
  }
  return static_cast<KtEdge *>(copy);
}

/* ---- equivalences ------------------------------------------------------------------------------------------ */

KtStatus ks_pg_begin_equivalence(KtNat32 count) {
  if (count == 0) return 0;
  PgContext *c = ks_pg_context();
  if (!c) return KI_STATUS_BAD_ARG;
  // There is one table per thread, so copies cannot nest: a new begin drops the pairs of the
  // previous one.
  if (c->equivalence) {
    KiHashTableDestroy(c->equivalence);
    c->equivalence = nullptr;
  }
  // The + 1 keeps the size above zero for small counts: 4 gives 1, 12 gives 3.
  c->equivalence = KiHashTableCreate(count / 5 + 1);
  return c->equivalence ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus ks_pg_add_equivalence(void *source, void *copy) {
  if (!source) return 0;
  PgContext *c = ks_pg_context();
  if (!c || !c->equivalence) return KI_STATUS_BAD_ARG;
  return KiHashTableStoreRecord(c->equivalence, source, copy);
}

void *ks_pg_find_equivalence(void *source) {
  if (!source) return nullptr;
  PgContext *c = ks_pg_context();
  return c && c->equivalence ? KiHashTableExtractRecord(c->equivalence, source) : nullptr;
}

KtStatus ks_pg_end_equivalence(void) {
  PgContext *c = ks_pg_context();
  // Ending without a table succeeds, which also covers a begin with count 0.
  if (!c || !c->equivalence) return 0;
  const KtStatus s = KiHashTableDestroy(c->equivalence);
  c->equivalence = nullptr;
  return s;
}
