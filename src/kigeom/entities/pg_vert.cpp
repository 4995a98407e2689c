// The public calls on vertices: creation, destruction, properties, assignment,
// increment and copying. Interpolation and vertex tables are in pg_vertex.cpp,
// the recomputation of vertex normals in pg_normals.cpp.

#include "pg_internal.h"

namespace {

inline bool of_kind(KtNat32 code) { return KI_PROPERTY_KIND(code) == KI_ENTITY_VERTEX; }

inline KtFloat *floats(void *vertex, KtInt32 offset) {
  return reinterpret_cast<KtFloat *>(static_cast<char *>(vertex) + offset);
}

}  // namespace

KI_API KtVert *KiVertexCreate(KtPrim *p) { return static_cast<KtVert *>(ks_pg_entity_create(p, pg::kVert)); }

// A null v destroys the primitive's whole vertex ring, starting from the list head; otherwise the
// one vertex goes. A null p does nothing and returns 0.
KI_API KtStatus KiVertexDestroy(KtPrim *p, KtVert *v) {
  if (!p) return 0;
  if (v) return ks_pg_deallocate_geom(p, pg::kVert, pg_layout(p, pg::kVert), v);
  return ks_pg_destroy_entity_ring(p, pg::kVert, pg_list_head(p, pg::kVert));
}

KI_API KtStatus KiVertexSetProperty(KtPrim *p, KtVert *v, KtNat32 code, const _data *value) {
  if (!p || !v) return 0;
  if (!of_kind(code)) return KI_STATUS_BAD_ARG;
  return ks_pg_set_entity_property(pg_layout(p, pg::kVert), p, v, code, value);
}

KI_API KtStatus KiVertexGetProperty(KtPrim *p, KtVert *v, KtNat32 code, _data *value) {
  if (!p || !v) return 0;  // nothing to read, and nothing is written
  if (!value) return KI_STATUS_BAD_ARG;
  // A code of another entity kind still sets value to none, so the caller is not left with stale
  // contents beside the error.
  if (!of_kind(code)) {
    *value = ki::data_none();
    return KI_STATUS_BAD_ARG;
  }
  return ks_pg_get_entity_property(pg_layout(p, pg::kVert), p, v, code, value);
}

KI_API KtStatus KiVertexResetProperty(KtPrim *p, KtVert *v, KtNat32 code) {
  if (!p) return 0;
  if (code != 0 && !of_kind(code)) return KI_STATUS_BAD_ARG;
  const KtEntityContents *l = pg_layout(p, pg::kVert);
  if (v) return ks_pg_reset_entity_property(l, p, v, code);
  // With no vertex given, normals are recomputed for the whole primitive in one pass. Other codes,
  // including 0, go through the ring vertex by vertex, and the statuses are OR-ed together, so one
  // failure does not stop the rest.
  if (code == KI_VERT_PROPERTY_NORMAL) return ks_pg_reset_vertex_normals(p);
  KtStatus s = 0;
  pg_each_in_ring(p, pg::kVert, pg_list_head(p, pg::kVert), [&](void *e) { s |= ks_pg_reset_entity_property(l, p, e, code); });
  return s;
}

KI_API KtStatus KiVertexAssign(KtPrim *p, KtVert *destination, KtVert *source) {
  if (!p || !destination || !source || destination == source) return 0;
  std::memcpy(destination, source, pg_layout(p, pg::kVert)->entity_size);
  return 0;
}

// Adds weight times s to d in place, guided by the primitive's own vertex table. Both vertices are
// read at that table's offsets, so both must have p's vertex layout. Without a table d stays
// unchanged and the result is 0.
KI_API KtStatus KiVertexIncrement(KtPrim *p, KtVert *d, KtDouble weight, KtVert *s) {
  if (!p || !d || !s) return 0;
  const KtVertexTable *t = p->contents->vertex_table;
  if (!t) return 0;
  if (t->custom) {
    // Custom functions see the destination as it was and the source, and write the
    // destination.
    KtVert *was = KiVertexCopy(p, d);
    if (was) {
      KtVert *from[2] = {was, s};
      const KtFloat w[2] = {1.0f, static_cast<KtFloat>(weight)};
      for (KtNat32 c = 0; c < t->custom; ++c) t->customs[c](p, 2, from, w, d);
      KiVertexDestroy(p, was);
    }
  }
  const PgVertexEntry *e = t->entries;
  // Each sum is formed in double and rounded on storing: with weight 0.5, a 2 in d and a 4 in s
  // leave 4. The cursor e runs on through the later loops, so they must keep the table's order:
  // linear, copy, normalise.
  for (KtNat32 k = 0; k < t->linear; ++k, ++e) {
    KtFloat *to = floats(d, e->target);
    const KtFloat *from = floats(s, e->source);
    for (KtNat32 a = 0; a < e->amount; ++a) to[a] = static_cast<KtFloat>(to[a] + weight * from[a]);
  }
  e += t->copy;  // copied properties keep the destination's values
  // These vectors were already summed as linear entries. If d and s cancel, as (0,0,1) and
  // (0,0,-1) do at weight 1, d takes the direction of s.
  for (KtNat32 k = 0; k < t->normalise; ++k, ++e)
    for (KtNat32 a = 0; a < e->amount; ++a) ks_pg_normalise3(floats(d, e->target) + 3 * a, floats(s, e->source) + 3 * a);
  return 0;
}

KI_API KtStatus KiVertexDebug(void) { return 0; }

KI_API KtVert *KiVertexCopy(KtPrim *p, KtVert *v) { return static_cast<KtVert *>(ks_pg_entity_copy(p, pg::kVert, v)); }
