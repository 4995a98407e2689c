// Vertex references and edge references: rings of two-word nodes {next node,
// vertex or edge} taken from the system's generic-reference free list. A
// polygon's corners are such a ring; an edge points at one node of it.

#include <algorithm>

#include "pg_internal.h"

namespace {

// Destroys the entities held by a ring's nodes, each distinct one once (a ring may
// name a vertex twice), then frees the nodes.
template <typename Destroy> KtStatus destroy_ring(KtGenericReference ring, KtBoolean with_entities, Destroy destroy) {
  if (!ring) return 0;
  KtStatus s = 0;
  if (with_entities) {
    PgArray<void *> held;
    if (!held.reserve(pg_ring_size(ring))) return KI_STATUS_NO_MEMORY;  // nothing destroyed
    KtGenericReference node = ring;
    do {
      if (node->datum) held.push(node->datum);
      node = node->next;
    } while (node && node != ring);
    void **first = held.data(), **last = first + held.size();
    std::sort(first, last);
    last = std::unique(first, last);
    for (void **e = first; e != last; ++e) s |= destroy(*e);
  }
  return s | ks_pg_reference_ring_free(ring);
}

}  // namespace

/* ---- vertex references ------------------------------------------------------------------------------------ */

KI_API KtVertexReference *KiVertexReferenceCreate(KtVert *vertex) { return ks_pg_reference_new(vertex); }

KI_API KtStatus KiVertexReferenceDestroy(KtPrim *prim, KtVertexReference *ring, KtBoolean destroy) {
  return destroy_ring(ring, destroy && prim, [prim](void *v) { return KiVertexDestroy(prim, static_cast<KtVert *>(v)); });
}

KI_API KtVertexReference *KiVertexReferenceAppend(KtVertexReference *ring, KtVertexReference *other) {
  return KiGenericReferenceAppend(ring, other);
}

KI_API KtVertexReference *KiVertexReferenceRemove(KtVertexReference *ring, KtVertexReference **node) {
  return KiGenericReferenceRemove(ring, node);
}

KI_API KtVertexReference *KiVertexReferenceGetNext(KtVertexReference *node) { return node ? node->next : nullptr; }

KI_API KtStatus KiVertexReferenceSetNext(KtVertexReference *node, KtVertexReference *next) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->next = next;
  return 0;
}

KI_API KtVert *KiVertexReferenceGetVert(KtVertexReference *node) {
  return node ? static_cast<KtVert *>(node->datum) : nullptr;
}

KI_API KtStatus KiVertexReferenceSetVert(KtVertexReference *node, KtVert *vertex) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->datum = vertex;
  return 0;
}

/* ---- edge references ----------------------------------------------------------------------------------------- */

KI_API KtEdgeReference *KiEdgeReferenceCreate(KtEdge *edge) { return ks_pg_reference_new(edge); }

KI_API KtStatus KiEdgeReferenceDestroy(KtPrim *prim, KtEdgeReference *ring, KtBoolean destroy) {
  return destroy_ring(ring, destroy && prim, [prim](void *e) { return KiEdgeDestroy(prim, static_cast<KtEdge *>(e)); });
}

KI_API KtEdgeReference *KiEdgeReferenceGetNext(KtEdgeReference *node) { return node ? node->next : nullptr; }

KI_API KtStatus KiEdgeReferenceSetNext(KtEdgeReference *node, KtEdgeReference *next) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->next = next;
  return 0;
}

KI_API KtEdge *KiEdgeReferenceGetEdge(KtEdgeReference *node) {
  return node ? static_cast<KtEdge *>(node->datum) : nullptr;
}

KI_API KtStatus KiEdgeReferenceSetEdge(KtEdgeReference *node, KtEdge *edge) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->datum = edge;
  return 0;
}

/* ---- rings inside the module ----------------------------------------------------------------------------------- */

void ks_pg_reverse_vref_list(KtVertexReference *ring) {
  // Rings of one or two nodes read the same both ways.
  if (!ring || ring->next == ring || ring->next->next == ring) return;
  KtGenericReference prev = ring, node = ring->next;
  do {
    KtGenericReference next = node->next;
    node->next = prev;
    prev = node;
    node = next;
  } while (prev != ring);
}
