// How many vertices a primitive object's working mesh hands to GL, and as what:
// poly-lines as line strips, triangle strips where the mesh keeps them (a strip that
// starts against its polygon repeats its first vertex), else triangles or polygons.

#include <GL/gl.h>

#include <cstring>

#include "gl_prim_objects.h"
#include "ki_geom_entities.h"
#include "kigeops.h"

namespace kiopengl {
namespace {

constexpr KtStatus kBad = 2;
constexpr GLenum kLineStrips = 1;
// Rings longer than this are taken as broken links, not as geometry.
constexpr KtNat32 kRingLimit = 1u << 30;

void *pointer_at(const void *block, KtInt32 at) {
  void *v = nullptr;
  if (block && at >= 0) std::memcpy(&v, static_cast<const char *>(block) + at, sizeof v);
  return v;
}

KtNat32 ring_length(KtVertexReference *first) {
  KtNat32 n = 0;
  for (KtVertexReference *r = first; r && n < kRingLimit;) {
    ++n;
    r = r->next;
    if (r == first) break;
  }
  return n;
}

// Calls `each` with the vertex-reference ring of every polygon of the primitive, in
// ring order; a primitive of type 1 has one polygon. Answers the polygons seen.
template <typename Each> KtNat32 for_each_polygon(KtPrim *p, Each each) {
  if (!p || !p->contents) return 0;
  const KtInt32 vrefs = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_VREFS);
  const KtInt32 next = (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_POLYGON
                           ? -1
                           : KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_NEXT);
  void *first = pointer_at(p->properties, KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_POLYS));
  KtNat32 count = 0;
  for (void *q = first; q && count < kRingLimit;) {
    ++count;
    each(static_cast<KtVertexReference *>(pointer_at(q, vrefs)));
    if (next < 0) break;
    q = pointer_at(q, next);
    if (q == first) break;
  }
  return count;
}

}  // namespace

KtTriMesh *tri_mesh_of(KtPrim *p) {
  if (!p || !p->contents) return nullptr;
  return static_cast<KtTriMesh *>(
      pointer_at(p->properties, KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_TRI_MESH)));
}

KtStatus KcOpenGLPrim::CountPolyLineVertices() {
  draw_kind = kLineStrips;
  vertex_count = 0;
  strip_count = for_each_polygon(working, [&](KtVertexReference *ring) { vertex_count += ring_length(ring); });
  return 0;
}

KtStatus KcOpenGLPrim::CountMeshVertices() {
  vertex_count = strip_count = 0;
  if (KtTriMesh *mesh = tri_mesh_of(working)) {
    draw_kind = GL_TRIANGLE_STRIP;
    for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh); s && strip_count < kRingLimit; s = KiTriStripGetNext(s)) {
      vertex_count += ring_length(KiTriStripGetFirstVertex(s)) + (KiTriStripGetPolygonDirection(s) ? 1 : 0);
      ++strip_count;
    }
    return strip_count ? 0 : kBad;
  }
  draw_kind = working && (working->flags & KI_PRIM_FLAG_TRIANGULATED) ? GL_TRIANGLES : GL_POLYGON;
  strip_count = for_each_polygon(working, [&](KtVertexReference *ring) { vertex_count += ring_length(ring); });
  return strip_count ? 0 : kBad;
}

}  // namespace kiopengl
