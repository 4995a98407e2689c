// The public calls on polygons, and the work they share with the calls on edges
// and vertices: creating, copying and destroying an entity of a primitive's
// layout, reading, setting and resetting its properties.

#include "pg_internal.h"

namespace {

inline bool of_kind(KtNat32 code, KtNat32 kind) { return KI_PROPERTY_KIND(code) == kind; }

// The polygon's `prim`: the first word of its block in layouts that hold it.
KtPrim *owner_of(KtPolygon *poly) {
  KtPrim *p = nullptr;
  std::memcpy(&p, poly, sizeof p);
  return p;
}

}  // namespace

/* ---- shared by polygons, edges and vertices --------------------------------------------------------------- */

void *ks_pg_entity_create(KtPrim *p, KtNat32 k) {
  if (!p || k == pg::kPrim || k >= pg::kKinds) return nullptr;
  void *block = nullptr;
  if (ks_pg_allocate_geom(p, k, pg_layout(p, k), &block) != 0) return nullptr;
  return block;
}

void *ks_pg_entity_copy(KtPrim *p, KtNat32 k, void *entity) {
  if (!p || !entity || k == pg::kPrim || k >= pg::kKinds) return nullptr;
  const KtEntityContents *l = pg_layout(p, k);
  void *block = ks_pg_allocate_block(l);
  if (!block) return nullptr;
  ks_pg_copy_entity(k, p, p, l, entity, l, block, 0);
  // Unlinked, as a new entity is: polygons are rings of their own, edges and vertices
  // have no successor.
  const KtNat32 next = kPgNextIndex[k];
  pg_set_ptr_at(l, block, next, k == pg::kPoly ? block : nullptr);
  if (k == pg::kPoly) pg_set_ptr_at(l, block, KI_PROPERTY_INDEX(KI_POLY_PROPERTY_PREV), block);
  return block;
}

KtNat32 ks_pg_count_vrefs_in_prim(KtPrim *p) {
  if (!p) return 0;
  const KtEntityContents *l = pg_layout(p, pg::kPoly);
  const KtNat32 vrefs = KI_PROPERTY_INDEX(KI_POLY_PROPERTY_VREFS);
  KtNat32 n = 0;
  pg_each_in_ring(p, pg::kPoly, pg_list_head(p, pg::kPoly), [&](void *poly) {
    n += pg_ring_size(static_cast<KtGenericReference>(pg_ptr_at(l, poly, vrefs)));
  });
  return n;
}

/* ---- polygons ------------------------------------------------------------------------------------------------- */

KI_API KtPolygon *KiPolygonCreate(KtPrim *p) { return static_cast<KtPolygon *>(ks_pg_entity_create(p, pg::kPoly)); }

KI_API KtStatus KiPolygonDestroy(KtPrim *p, KtPolygon *poly) {
  if (!p) return 0;
  if (poly) return ks_pg_deallocate_geom(p, pg::kPoly, pg_layout(p, pg::kPoly), poly);
  return ks_pg_destroy_entity_ring(p, pg::kPoly, pg_list_head(p, pg::kPoly));
}

KI_API KtStatus KiPolygonGetProperty(KtPrim *p, KtPolygon *poly, KtNat32 code, _data *value) {
  if (!poly) return 0;  // nothing to read, and nothing is written
  if (!value) return KI_STATUS_BAD_ARG;
  if (!p) p = owner_of(poly);
  if (!p || !of_kind(code, KI_ENTITY_POLYGON)) {
    *value = ki::data_none();
    return KI_STATUS_BAD_ARG;
  }
  return ks_pg_get_entity_property(pg_layout(p, pg::kPoly), p, poly, code, value);
}

KI_API KtStatus KiPolygonSetProperty(KtPrim *p, KtPolygon *poly, KtNat32 code, const _data *value) {
  if (!p || !poly) return 0;
  if (!of_kind(code, KI_ENTITY_POLYGON)) return KI_STATUS_BAD_ARG;
  return ks_pg_set_entity_property(pg_layout(p, pg::kPoly), p, poly, code, value);
}

namespace {

// Reruns create call-backs of one polygon; code 0 reruns all of them except the ring
// links, which would take the polygon out of its ring.
KtStatus reset_polygon(KtPrim *p, void *poly, KtNat32 code) {
  const KtEntityContents *l = pg_layout(p, pg::kPoly);
  if (code != 0) return ks_pg_reset_entity_property(l, p, poly, code);
  KtStatus s = 0;
  for (KtNat32 n = 0; n < l->present; ++n) {
    const KtNat32 i = l->order[n];
    if (i == KI_PROPERTY_INDEX(KI_POLY_PROPERTY_NEXT) || i == KI_PROPERTY_INDEX(KI_POLY_PROPERTY_PREV)) continue;
    s |= ks_pg_evaluate_property_new(pg::kPoly, i, p, poly);
  }
  return s;
}

}  // namespace

KI_API KtStatus KiPolygonResetProperty(KtPrim *p, KtPolygon *poly, KtNat32 code) {
  if (!p) return 0;
  if (code != 0 && !of_kind(code, KI_ENTITY_POLYGON)) return KI_STATUS_BAD_ARG;
  if (poly) return reset_polygon(p, poly, code);
  KtStatus s = 0;
  pg_each_in_ring(p, pg::kPoly, pg_list_head(p, pg::kPoly), [&](void *e) { s |= reset_polygon(p, e, code); });
  return s;
}

KI_API void *KiPolygonDebug(KtPolygon *) { return nullptr; }

KI_API KtPolygon *KiPolygonCopy(KtPrim *p, KtPolygon *poly) {
  void *copy = ks_pg_entity_copy(p, pg::kPoly, poly);
  if (!copy) return nullptr;
  // The copy lists the same corners in a ring of its own: two polygons never share
  // one ring (each destroys its own).
  const KtEntityContents *l = pg_layout(p, pg::kPoly);
  const KtNat32 vrefs = KI_PROPERTY_INDEX(KI_POLY_PROPERTY_VREFS);
  auto *ring = static_cast<KtGenericReference>(pg_ptr_at(l, poly, vrefs));
  KtGenericReference own = nullptr;
  if (ring) {
    KtGenericReference node = ring;
    do {
      KtGenericReference made = KiGenericReferenceCreate(node->datum);
      if (!made) {
        KiGenericReferenceDestroy(own, nullptr);
        pg_set_ptr_at(l, copy, vrefs, nullptr);
        ks_pg_deallocate_geom(p, pg::kPoly, l, copy);
        return nullptr;
      }
      own = KiGenericReferenceAppend(own, made);
      node = node->next;
    } while (node && node != ring);
    own = own->next;  // the copy's ring starts where the source's does
  }
  pg_set_ptr_at(l, copy, vrefs, own);
  return static_cast<KtPolygon *>(copy);
}
