// Augmented geometry: moving a primitive and its entities to other contents,
// when a property its layout lacks is set or when its contents are replaced.
//
// A block moves to the new layout of its kind: properties both layouts hold are
// copied, properties only the new one holds are created, properties only the
// old one holds are destroyed, and the old block goes back to its list. The
// entities hung off the primitive's polygon, edge and vertex lists are moved by
// copying the whole primitive (with its references between entities) into the
// new contents; until primitive copying is part of the module, a change of a
// layout whose kind has a list is refused.

#include "pg_internal.h"

namespace {

constexpr KtStatus kNeedsCopy = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;

// Indexes of the primitive's entity lists by kind index (0: none for the primitive).
constexpr KtNat32 kListIndex[pg::kKinds] = {0, KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_POLYS),
                                           KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_EDGES),
                                           KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_VERTS)};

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
  for (KtNat32 n = 0; n < nl->present; ++n) {
    const KtNat32 i = nl->order[n];
    const KtInt32 at = ol->slot[i].offset;
    if (at >= 0 && old_block)
      std::memcpy(static_cast<char *>(nb) + nl->slot[i].offset, static_cast<char *>(old_block) + at,
                  nl->slot[i].size);
    else
      ks_pg_evaluate_property_new(k, i, p, nb);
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
  if (old_block && ol->blocks) s = KiFreeListDeallocate(ol->blocks, old_block);
  *new_block = k == pg::kPrim ? p->properties : nb;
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
  // Entities in lists keep their layouts here.
  const KtEntityContents *old_prim = old->layout[pg::kPrim];
  for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k) {
    if (old->layout[k] == contents->layout[k]) continue;
    if (pg_ptr_at(old_prim, p->properties, kListIndex[k])) return kNeedsCopy;
  }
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
