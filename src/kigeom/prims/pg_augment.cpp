// Augmented geometry: moving a primitive and its entities to other contents,
// when a property its layout lacks is set or when its contents are replaced.
//
// A block moves to the new layout of its kind: properties both layouts hold are
// copied, properties only the new one holds are created, properties only the
// old one holds are destroyed, and the old block goes back to its list. When
// the layout of polygons, edges or vertices that the primitive holds in its
// lists changes, the whole primitive is rebuilt: it is copied byte for byte into
// the new contents (taking over the lists whose layout stays), the old entities
// are destroyed except for what their copies took over, and the primitive's
// header takes the copy's contents and block, so that the primitive keeps its
// address.

#include "pg_internal.h"

namespace {

inline KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }

// Moves one block of kind k from the primitive's old contents to the new ones. The
// primitive shows the contents each call-back expects: the new ones while the new
// block is filled, the old ones while the old block's leftovers are destroyed.
KtStatus move_block(KtPrim *p, KtNat32 k, KtContents *from, KtContents *to, void *old_block, void **new_block) {
  const KtEntityContents *ol = from->layout[k], *nl = to->layout[k];
  *new_block = nullptr;
  void *nb = ks_pg_allocate_block(nl);
  if (nl->entity_size && !nb) return KI_STATUS_NO_MEMORY;
  void *saved_block = p->properties;
  p->contents = to;
  if (k == pg::kPrim) p->properties = nb;
  KtStatus made = 0;
  for (KtNat32 n = 0; n < nl->present; ++n) {
    const KtNat32 i = nl->order[n];
    const KtInt32 at = ol->slot[i].offset;
    if (at >= 0 && old_block)
      std::memcpy(static_cast<char *>(nb) + nl->slot[i].offset, static_cast<char *>(old_block) + at,
                  nl->slot[i].size);
    else
      made |= ks_pg_evaluate_property_new(k, i, p, nb);
  }
  if (KI_FAILED(made) && (made & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) {
    // A new property that could not be made (edges built out of memory): the block
    // stays where it was, and what was made goes.
    for (KtNat32 n = 0; n < nl->present; ++n) {
      const KtNat32 i = nl->order[n];
      if (ol->slot[i].offset < 0 || !old_block) ks_pg_evaluate_property_destroy(k, i, p, nb);
    }
    p->contents = from;
    p->properties = saved_block;
    if (nb && nl->blocks) ks_pg_give_item(nl->blocks, nb);
    return KI_STATUS_NO_MEMORY;
  }
  void *now_block = p->properties;
  p->contents = from;
  if (k == pg::kPrim) p->properties = old_block;
  for (KtNat32 n = 0; n < ol->present; ++n) {
    const KtNat32 i = ol->order[n];
    if (nl->slot[i].offset < 0) ks_pg_evaluate_property_destroy(k, i, p, old_block);
  }
  p->contents = to;
  p->properties = k == pg::kPrim ? now_block : saved_block;
  KtStatus s = 0;
  if (old_block && ol->blocks) s = ks_pg_give_item(ol->blocks, old_block);
  *new_block = k == pg::kPrim ? p->properties : nb;
  return s;
}

// The properties an old entity hands over to its copy: those both layouts hold,
// except the references the copy was given new ones of.
PgMask handed_over(const KtEntityContents *from, const KtEntityContents *to, KtNat32 k, bool vertices_shared) {
  PgMask m{};
  for (KtNat32 n = 0; n < from->present; ++n) {
    const KtNat32 i = from->order[n];
    if (to->slot[i].offset >= 0) pg_mask_set(m, i);
  }
  if (k == pg::kPoly) {
    pg_mask_clear(m, idx(KI_POLY_PROPERTY_VREFSCLIP));  // the copy's clipped outline is cleared
    if (!vertices_shared) pg_mask_clear(m, idx(KI_POLY_PROPERTY_VREFS));
  } else if (k == pg::kEdge && !vertices_shared) {
    pg_mask_clear(m, idx(KI_EDGE_PROPERTY_VREFS));
  }
  return m;
}

// Rebuilds the primitive in the new contents through a copy; the block given (an
// entity of the kind, or the primitive's block) is followed to its new place.
KtStatus rebuild(KtPrim *p, KtNat32 kind_index, void *block, KtContents *contents, void **new_block) {
  KtContents *old = p->contents;
  bool keep[pg::kKinds] = {};
  for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k)
    keep[k] = old->layout[k] == contents->layout[k] && pg_list_head(p, k) != nullptr;
  KtBoolean share_vertices = keep[pg::kVert];
  void *wanted = kind_index != pg::kPrim ? block : nullptr;
  const PgCopyRequest request{p, contents, keep[pg::kPoly], keep[pg::kEdge], 1, &share_vertices, 1, wanted, nullptr};
  KtPrim *c = ks_pg_primitive_copy_begin(request);
  void *found = c && wanted ? ks_pg_find_equivalence(wanted) : nullptr;
  ks_pg_primitive_copy_end();
  if (!c) return KI_STATUS_NO_MEMORY;
  keep[pg::kVert] = share_vertices != 0;

  // The lists the copy took over are no longer the old primitive's.
  for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k)
    if (keep[k]) pg_set_list_head(p, k, nullptr);
  // The old entities go, edges first, then polygons (whose clipped outlines read
  // their vertices), without destroying what their copies hold now.
  KtStatus s = 0;
  for (KtNat32 k : {pg::kEdge, pg::kPoly, pg::kVert}) {
    void *head = pg_list_head(p, k);
    if (!head) continue;
    const PgMask kept = handed_over(old->layout[k], contents->layout[k], k, keep[pg::kVert]);
    t_pg.kept = &kept;
    t_pg.kept_kind = k;
    s |= ks_pg_destroy_entity_ring(p, k, head);
    t_pg.kept = nullptr;
    pg_set_list_head(p, k, nullptr);
  }
  // The old primitive block: what the new layout lacks is destroyed, the rest moved.
  const KtEntityContents *ol = old->layout[pg::kPrim], *nl = contents->layout[pg::kPrim];
  for (KtNat32 n = 0; n < ol->present; ++n) {
    const KtNat32 i = ol->order[n];
    if (i == kPgListIndex[pg::kPoly] || i == kPgListIndex[pg::kEdge] || i == kPgListIndex[pg::kVert]) continue;
    if (nl->slot[i].offset < 0) s |= ks_pg_evaluate_property_destroy(pg::kPrim, i, p, p->properties);
  }
  if (p->properties && ol->blocks) s |= ks_pg_give_item(ol->blocks, p->properties);
  // The primitive takes the copy's header words, keeping its users of a retained
  // expansion and the mark of the retained list its block still holds.
  const KtPrimFlag retained = p->flags & KI_PRIM_FLAG_RETAINED;
  p->contents = c->contents;
  p->properties = c->properties;
  p->flags = c->flags | retained;
  p->unknown_data = c->unknown_data;
  if (g_pg && g_pg->prim_headers) KiFreeListDeallocate(g_pg->prim_headers, c);
  // Values that named the copy name the primitive again.
  for (KtNat32 n = 0; n < nl->present; ++n) {
    const KtNat32 i = nl->order[n];
    if (ol->slot[i].offset < 0) ks_pg_evaluate_property_new(pg::kPrim, i, p, p->properties);
  }
  for (KtNat32 code : {KI_POLY_PROPERTY_PRIM, KI_POLY_PROPERTY_AREA, KI_POLY_PROPERTY_SQRTAREA, KI_POLY_PROPERTY_ANGLE})
    KiPolygonResetProperty(p, nullptr, code);

  if (kind_index == pg::kPrim) {
    *new_block = p->properties;
  } else if (found) {
    *new_block = found;
  } else if (old->layout[kind_index] == contents->layout[kind_index] || !block) {
    *new_block = block;
  } else {
    // An entity in no list of the primitive moves on its own.
    s |= move_block(p, kind_index, old, contents, block, new_block);
  }
  return s;
}

}  // namespace

KtStatus ks_pg_augment_geometry(KtPrim *p, KtNat32 kind_index, void *block, KtContents *contents,
                                void **new_block) {
  if (new_block) *new_block = nullptr;
  if (!p || !contents || !new_block || kind_index >= pg::kKinds) return KI_STATUS_BAD_ARG;
  KtContents *old = p->contents;
  if (contents == old) {
    *new_block = block;
    return 0;
  }
  // Entities in lists whose layout changes: the primitive is rebuilt.
  for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k)
    if (old->layout[k] != contents->layout[k] && pg_list_head(p, k)) return rebuild(p, kind_index, block, contents, new_block);
  KtStatus s = 0;
  if (old->layout[pg::kPrim] != contents->layout[pg::kPrim]) {
    void *moved = nullptr;
    s = move_block(p, pg::kPrim, old, contents, p->properties, &moved);
    if (KI_FAILED(s) && p->contents == old) return s;
  } else {
    p->contents = contents;
  }
  if (kind_index == pg::kPrim) {
    *new_block = p->properties;
    return s;
  }
  // A polygon, edge or vertex on its own (in no list of the primitive).
  if (old->layout[kind_index] == contents->layout[kind_index] || !block) {
    *new_block = block;
    return s;
  }
  return s | move_block(p, kind_index, old, contents, block, new_block);
}
