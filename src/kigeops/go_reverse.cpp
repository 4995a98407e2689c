// Reversal of primitives: every polygon wound the other way with its plane
// negated, the mesh edges turned to match, the vertex normals negated; a surface
// primitive only flips its normals-reversed flag.

#include <cstring>

#include "go_internal.h"

namespace {

using namespace go;

// Returned by reverse_polygons when polygons have no link to the next one, or when such a link is
// null.
constexpr KtStatus kMissing = 0x40000002u;
constexpr KtStatus kTypeRefused = 0x40000102u;
constexpr KtStatus kRingBroken = KI_STATUS_ERROR;  // 0x40000000
constexpr KtNat32 kSurfaceFlagsProperty = 0x117u;
constexpr KtNat32 kSurfaceNormalsReversed = 0x400u;
constexpr KtNat32 kDiagReverseFailures = 1115;
// Any other type is turned away with kTypeRefused before anything in the primitive is changed.
constexpr KtNat32 kReversible[] = {KI_PRIM_TYPE_POLYGON, KI_PRIM_TYPE_MESH, KI_PRIM_TYPE_POLYGON_2, KI_PRIM_TYPE_MESH_2,
                                   KI_PRIM_TYPE_SURFACE};

// Both words are read before either is written; the second sits one pointer size after the first.
inline void swap_words(void *block, KtInt32 at) {
  void *a = block_word(block, at), *b = block_word(block, at + KtInt32(sizeof(void *)));
  set_block_word(block, at, b);
  set_block_word(block, at + KtInt32(sizeof(void *)), a);
}

bool reversible(KtNat32 type) {
  for (KtNat32 t : kReversible)
    if (t == type) return true;
  return false;
}

// A, B, C, D becomes A, D, C, B: the ring's first node stays first.
void go_reverse_vref_winding(KtVertexReference *first) {
  if (!first) return;
  KtVertexReference *before = first, *at = first->next;
  // The walk also ends at a null link, so an open chain A, B, C comes out as the closed ring A, C,
  // B.
  while (at && at != first) {
    KtVertexReference *after = at->next;
    at->next = before;
    before = at;
    at = after;
  }
  // A ring of one node skips the loop and is linked to itself again here.
  first->next = before;
}

}  // namespace

namespace go {

// Looked up once per contents, the offsets then serve each polygon in turn; a negative one means
// the property is absent.
PolygonOffsets::PolygonOffsets(KtContents *c)
    : vrefs(KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS)),
      clip(KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFSCLIP)),
      plane(KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE)),
      next(KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT)) {}

KtStatus go_reverse_polygon(KtPolygon *p, const PolygonOffsets &o) {
  if (o.vrefs < 0) return kBad;
  if (o.plane >= 0) {
    auto *plane = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(p) + o.plane);
    // All four terms change sign, so the plane stays in place and faces the other way: (0, 0, 1,
    // -5) becomes (0, 0, -1, 5).
    for (int i = 0; i < 4; ++i) plane[i] = -plane[i];
  }
  auto *ring = static_cast<KtVertexReference *>(block_word(p, o.vrefs));
  go_reverse_vref_winding(ring);
  if (o.clip >= 0) {
    auto *clipped = static_cast<KtVertexReference *>(block_word(p, o.clip));
    // Both fields can name the same ring, and reversing it a second time would bring back the old
    // winding.
    if (clipped != ring) go_reverse_vref_winding(clipped);
  }
  return 0;
}

}  // namespace go

namespace {

using Offsets = go::PolygonOffsets;

// Moves an edge's vertex-reference field on to that reference's successor.
void go_edge_swap_vrefs(void *edge, KtInt32 at) {
  if (at < 0) return;
  // Relies on the ring still having its old order: in A, B, C, D the edge held by A moves to B,
  // whose successor is A once the ring is reversed, so the edge still spans A and B.
  if (auto *r = static_cast<KtVertexReference *>(block_word(edge, at))) set_block_word(edge, at, r->next);
}


// The mesh edges rebuilt, then turned to the reversed winding: polygons and wings
// change sides, the vertex references move on one.
KtStatus reverse_edges(KtPrim *prim, KtContents *c) {
  // A primitive without mesh edges has nothing to turn, which counts as success.
  if (KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES) < 0) return 0;
  KtStatus st = KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES);
  if (KI_FAILED(st)) return st;
  const KtInt32 next = KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT);
  if (next < 0) return kBad;
  const KtInt32 polys = KiContentsFindOffset(c, KI_EDGE_PROPERTY_POLYS);
  const KtInt32 wings = KiContentsFindOffset(c, KI_EDGE_PROPERTY_EDGES);
  const KtInt32 vrefs = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS);
  const KtInt32 clip = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFSCLIP);
  void *first = first_entity(prim, KI_PRIM_PROPERTY_EDGES);
  for (void *e = first; e;) {
    if (polys >= 0) swap_words(e, polys);
    if (wings >= 0) swap_words(e, wings);
    go_edge_swap_vrefs(e, vrefs);
    go_edge_swap_vrefs(e, clip);
    e = block_word(e, next);
    if (e == first) break;
  }
  return st;
}

KtStatus reverse_polygons(KtPrim *prim, KtNat32 type, const Offsets &o) {
  auto *first = static_cast<KtPolygon *>(first_entity(prim, KI_PRIM_PROPERTY_POLYS));
  // A single polygon is handled without o.next, and an empty primitive succeeds.
  if (type == KI_PRIM_TYPE_POLYGON) return first ? go_reverse_polygon(first, o) : 0;
  if (o.next < 0) return kMissing;
  for (KtPolygon *p = first; p;) {
    KtStatus st = go_reverse_polygon(p, o);
    if (KI_FAILED(st)) return st;
    p = static_cast<KtPolygon *>(block_word(p, o.next));
    if (!p) return kMissing;  // the ring broke before it closed
    if (p == first) break;
  }
  return 0;
}

void negate_vertex_normals(KtPrim *prim, KtContents *c) {
  const KtInt32 normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
  const KtInt32 next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  if (normal < 0 || next < 0 || KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS) < 0) return;
  void *first = first_entity(prim, KI_PRIM_PROPERTY_VERTS);
  for (void *v = first; v;) {
    auto *n = reinterpret_cast<KtFloat *>(static_cast<char *>(v) + normal);
    n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    v = block_word(v, next);
    if (v == first) break;
  }
}

KtStatus reverse_surface(KtPrim *prim) {
  _data v = ki::data_none();
  // The value points at the flag word itself, so the write below changes the surface directly;
  // because the bit is toggled, a second reversal undoes the first.
  if (KI_FAILED(KiPrimitiveGetProperty(prim, kSurfaceFlagsProperty, &v)) || !v.value.ptr) return KI_STATUS_FAIL;
  *static_cast<KtNat32 *>(v.value.ptr) ^= kSurfaceNormalsReversed;
  return 0;
}

}  // namespace

KI_API KtStatus KiPrimitiveReverse(KtPrim *prim) {
  if (!prim) return kBad;
  const KtNat32 type = KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK;
  if (!reversible(type)) return kTypeRefused;
  if (type == KI_PRIM_TYPE_SURFACE) return reverse_surface(prim);
  _data polys = ki::data_none();
  // Just the status is used: a primitive whose polygons cannot be had is given up before its edges
  // are touched.
  KtStatus st = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &polys);
  if (KI_FAILED(st)) return st;
  KtContents *c = KiPrimitiveGetContents(prim);
  // The edges must be turned before the polygons, because go_edge_swap_vrefs follows the links
  // that reverse_polygons rewrites.
  st = reverse_edges(prim, c);
  if (KI_FAILED(st)) return st;
  st = reverse_polygons(prim, type, Offsets(c));
  if (KI_FAILED(st)) return st;
  negate_vertex_normals(prim, c);
  return 0;
}

KI_API KtStatus KiPrimitiveReferenceReverse(_pref *list) {
  if (!list) return kBad;
  KtNat32 failures = 0;
  KtStatus result = 0;
  // The list is held by its last node: its order starts after it.
  for (_pref *node = list->next;; node = node->next) {
    if (!node) {
      result = kRingBroken;
      break;
    }
    // A failure is counted and the walk goes on; a node with a null datum counts too, since
    // KiPrimitiveReverse refuses null.
    if (KI_FAILED(KiPrimitiveReverse(static_cast<KtPrim *>(node->datum)))) ++failures;
    if (node == list) break;
  }
  // One warning carries the count for the whole list. The returned status does not reflect these
  // failures, only a null link in the list.
  if (failures) ki::diagnostic(KI_STATUS_WARNING, kDiagReverseFailures, kModule, failures);
  return result;
}
