// Reading and writing the entities of a primitive being cut through its offsets
// table: the words every loop walk, bridge and teardown touches.
#ifndef KI_GO_LOOPS_HPP
#define KI_GO_LOOPS_HPP

#include "go_internal.h"

namespace go {

inline KtNat32 *edge_flags_word(KtEdge *e, const GoOffsets *o) {
  return reinterpret_cast<KtNat32 *>(reinterpret_cast<char *>(e) + o->edge_flags);
}
inline KtNat32 edge_flags(KtEdge *e, const GoOffsets *o) { return *edge_flags_word(e, o); }
inline void set_edge_flags(KtEdge *e, const GoOffsets *o, KtNat32 f) { *edge_flags_word(e, o) = f; }
inline void add_edge_flags(KtEdge *e, const GoOffsets *o, KtNat32 f) { *edge_flags_word(e, o) |= f; }
inline void clear_edge_flags(KtEdge *e, const GoOffsets *o, KtNat32 f) { *edge_flags_word(e, o) &= ~f; }
/* A bridge: made by the operators, not along a cut. */
inline bool is_bridge(KtNat32 flags) { return (flags & kEdgeMade) && !(flags & kEdgeCut); }

inline KtPolygon **edge_polys(KtEdge *e, const GoOffsets *o) {
  return reinterpret_cast<KtPolygon **>(reinterpret_cast<char *>(e) + o->edge_polys);
}
inline KtEdge **edge_wings(KtEdge *e, const GoOffsets *o) {
  return reinterpret_cast<KtEdge **>(reinterpret_cast<char *>(e) + o->edge_wings);
}
inline KtVertexReference *edge_ref(KtEdge *e, const GoOffsets *o) {
  return static_cast<KtVertexReference *>(block_word(e, o->edge_vrefs));
}
inline KtVert *edge_start(KtEdge *e, const GoOffsets *o) {
  KtVertexReference *r = edge_ref(e, o);
  return r ? static_cast<KtVert *>(r->datum) : nullptr;
}
inline KtVert *edge_end(KtEdge *e, const GoOffsets *o) {
  KtVertexReference *r = edge_ref(e, o);
  return r && r->next ? static_cast<KtVert *>(r->next->datum) : nullptr;
}
inline KtEdge *edge_next(KtEdge *e, const GoOffsets *o) { return static_cast<KtEdge *>(block_word(e, o->edge_next)); }

inline const KtFloat *world(KtVert *v, const GoOffsets *o) {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(v) + o->vert_world);
}
inline const KtFloat *plane_of(KtPolygon *p, const GoOffsets *o) {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(p) + o->poly_plane);
}

/* Where a node's loop enters and leaves its edge. */
inline KtVert *node_start(const Eloop *n, const GoOffsets *o) {
  return (n->flags & kNodeForward) ? edge_start(n->edge, o) : edge_end(n->edge, o);
}
inline KtVert *node_end(const Eloop *n, const GoOffsets *o) {
  return (n->flags & kNodeForward) ? edge_end(n->edge, o) : edge_start(n->edge, o);
}

inline Loop *loops_of(KtPolygon *p, const GoOffsets *o) { return static_cast<Loop *>(block_word(p, o->poly_loops)); }
inline void set_loops(KtPolygon *p, const GoOffsets *o, Loop *l) { set_block_word(p, o->poly_loops, l); }

inline KtEdge *first_edge(KtPrim *prim, const GoOffsets *o) {
  return o->prim_edges >= 0 ? static_cast<KtEdge *>(block_word(prim->properties, o->prim_edges)) : nullptr;
}
inline KtPolygon *first_polygon(KtPrim *prim, const GoOffsets *o) {
  return o->prim_polys >= 0 ? static_cast<KtPolygon *>(block_word(prim->properties, o->prim_polys)) : nullptr;
}

/* Every edge of the primitive's ring; the successor is read before the visit. */
template <typename Visit>
void for_each_edge(KtPrim *prim, const GoOffsets *o, Visit visit) {
  KtEdge *head = first_edge(prim, o);
  if (!head) return;
  KtEdge *e = head;
  do {
    KtEdge *next = o->edge_next >= 0 ? edge_next(e, o) : nullptr;
    visit(e);
    e = next;
  } while (e && e != head);
}

/* Every polygon of the primitive's ring, polygons added behind the one visited
 * included. */
template <typename Visit>
void for_each_polygon(KtPrim *prim, const GoOffsets *o, Visit visit) {
  KtPolygon *head = first_polygon(prim, o);
  if (!head) return;
  KtPolygon *p = head;
  do {
    visit(p);
    p = o->poly_next >= 0 ? static_cast<KtPolygon *>(block_word(p, o->poly_next)) : nullptr;
  } while (p && p != head);
}

}  // namespace go

/* A loop record of code `code` whose ring is empty and which is its own successor;
 * null without memory. */
go::Loop *go_new_loop(KtNat32 code);
/* Wipes and frees every loop of the ring that `holder` belongs to. */
void go_free_loops(go::Loop *holder, const GoOffsets *o);
bool go_bdry_loop_inner(go::Eloop *ring, const GoOffsets *o);
/* Takes a primitive with KI_PRIM_FLAG_TRANSFORMED into the space of its transform
 * (its vertex positions, planes and bounds), or with `inverse` back out of it. */
KtStatus go_transform_prim(KtPrim *prim, const GoOffsets *o, bool inverse);

#endif /* KI_GO_LOOPS_HPP */
