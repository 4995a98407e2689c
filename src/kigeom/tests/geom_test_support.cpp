/*
 * Starts the kernel for the tests and builds entities straight in a primitive's layouts. Each add
 * function allocates a block, fills its slots, then closes it into the ring headed by the
 * primitive's list property, so the primitive's contents must hold the codes written.
 */
#include "geom_test.h"

namespace geomtest {

// Both start results are or-ed together, so one check of start_status covers either start failing.
Kernel::Kernel() {
  KiInstallModule(KiEntryMemory);
  start_status |= KiSystemStart();
  KiInstallModule(KiEntryGeometry);
  start_status |= KiSystemStart();
}

void *make_entity(KtPrim *p, KtNat32 kind_index) {
  void *block = nullptr;
  EXPECT_EQ(ks_pg_allocate_geom(p, kind_index, p->contents->layout[kind_index], &block), 0u);
  return block;
}

void *entity_ptr(KtPrim *p, KtNat32 kind_index, void *entity, KtNat32 code) {
  return pg_at(p->contents->layout[kind_index], entity, KI_PROPERTY_INDEX(code));
}

namespace {

// Appends an entity to the ring of the primitive's list property through the link
// property of its kind (the head stays first).
void link(KtPrim *p, KtNat32 kind_index, KtNat32 list_code, KtNat32 next_code, void *e) {
  const KtEntityContents *l = p->contents->layout[kind_index];
  void *head = get<void *>(p, list_code);
  // A lone entity links to itself, which lets the walk below stop at the head.
  if (!head) {
    set(p, list_code, e);
    pg_set_ptr_at(l, e, KI_PROPERTY_INDEX(next_code), e);
    return;
  }
  void *last = head;
  while (pg_ptr_at(l, last, KI_PROPERTY_INDEX(next_code)) != head) last = pg_ptr_at(l, last, KI_PROPERTY_INDEX(next_code));
  // With A -> B -> A, adding C writes B -> C, then C -> A.
  pg_set_ptr_at(l, last, KI_PROPERTY_INDEX(next_code), e);
  pg_set_ptr_at(l, e, KI_PROPERTY_INDEX(next_code), head);
}

}  // namespace

KtVert *add_vertex(KtPrim *p, float x, float y, float z) {
  void *v = make_entity(p, pg::kVert);
  const float w[3] = {x, y, z};
  std::memcpy(entity_ptr(p, pg::kVert, v, KI_VERT_PROPERTY_WORLD), w, sizeof w);
  link(p, pg::kVert, KI_PRIM_PROPERTY_VERTS, KI_VERT_PROPERTY_NEXT, v);
  return static_cast<KtVert *>(v);
}

KtPolygon *add_polygon(KtPrim *p, const std::vector<KtVert *> &vertices) {
  void *poly = make_entity(p, pg::kPoly);
  KtGenericReference ring = nullptr;
  for (KtVert *v : vertices) ring = KiGenericReferenceAppend(ring, KiGenericReferenceCreate(v));
  // The ring's handle is its last node; a polygon's ring starts at its first vertex.
  KtGenericReference first = ring ? ring->next : nullptr;
  pg_set_ptr_at(p->contents->layout[pg::kPoly], poly, KI_PROPERTY_INDEX(KI_POLY_PROPERTY_VREFS), first);
  // A negative offset means the layout has no next link; the list then holds just this polygon,
  // and another call replaces it.
  if (p->contents->layout[pg::kPoly]->slot[KI_PROPERTY_INDEX(KI_POLY_PROPERTY_NEXT)].offset >= 0)
    link(p, pg::kPoly, KI_PRIM_PROPERTY_POLYS, KI_POLY_PROPERTY_NEXT, poly);
  else
    set(p, KI_PRIM_PROPERTY_POLYS, poly);
  return static_cast<KtPolygon *>(poly);
}

}  // namespace geomtest
