/*
 * Expands a tree and reads the world position of up to four corners of each quad, leaving a corner
 * at zero where there is none. Without a prims vector the quads are released before the return;
 * with one they stay alive and the caller must release them.
 */
#include "tr_test.h"

namespace trtest {

std::vector<Quad> Trees::quads(KtPrim *p, std::vector<KtPrim *> *prims) {
  std::vector<Quad> out;
  _pref *ring = KiPrimitiveExpand(p, nullptr, 0);
  if (!ring) return out;
  // The ring is circular and starts at ring->next, so the walk ends on coming back there.
  _pref *n = ring->next;
  do {
    auto *q = static_cast<KtPrim *>(n->datum);
    if (prims) prims->push_back(q);
    Quad quad{};
    _data verts = ki::data_none();
    KiPrimitiveGetProperty(q, KI_PRIM_PROPERTY_VERTS, &verts);
    auto *v = verts.value.ptr ? *static_cast<KtVert **>(verts.value.ptr) : nullptr;
    for (int i = 0; i < 4 && v; ++i) {
      _data w = ki::data_none();
      KiVertexGetProperty(q, v, KI_VERT_PROPERTY_WORLD, &w);
      if (w.value.ptr) quad[static_cast<size_t>(i)] = *static_cast<KtPoint *>(w.value.ptr);
      _data next = ki::data_none();
      KiVertexGetProperty(q, v, KI_VERT_PROPERTY_NEXT, &next);
      v = next.value.ptr ? *static_cast<KtVert **>(next.value.ptr) : nullptr;
    }
    out.push_back(quad);
    n = n->next;
  } while (n != ring->next);
  if (!prims) KiPrimitiveReferenceDestroy(ring, 1);
  return out;
}

}  // namespace trtest
