// A grid mesh for the geometry benchmarks: (columns + 1) x (rows + 1) vertices in
// the plane z = 0, one unit apart, faced by quadrilaterals or by two triangles per
// cell, built through the property interface as an application would build it.
#ifndef KI_BENCH_MESH_H
#define KI_BENCH_MESH_H

#include <vector>

#include "ki_support.hpp"
#include "kigeom.h"

namespace kibench {

// Sets a pointer-valued property (its value passed by address) of the primitive or
// of one of its entities.
inline void set_property(KtPrim *p, KtNat32 code, void *entity, const void *value) {
  _data d = ki::data_ptr(value);
  switch (KI_PROPERTY_KIND(code)) {
    case KI_ENTITY_PRIMITIVE: KiPrimitiveSetProperty(p, code, &d); break;
    case KI_ENTITY_POLYGON: KiPolygonSetProperty(p, static_cast<KtPolygon *>(entity), code, &d); break;
    default: KiVertexSetProperty(p, static_cast<KtVert *>(entity), code, &d); break;
  }
}

struct GridMesh {
  KtPrim *prim = nullptr;
  std::vector<KtVert *> verts;
  std::vector<KtVert *> corners;  // every face's corners, face after face
  size_t faces = 0;
};

// With `normal`, every vertex takes it as its normal (the contents must hold one).
inline GridMesh grid_mesh(KtContents *c, int columns, int rows, bool triangles, const float *normal = nullptr) {
  GridMesh g;
  g.prim = KiPrimitiveCreate(c, KI_PRIM_TYPE_MESH);
  const int n = columns + 1;
  g.verts.reserve(static_cast<size_t>(n) * (rows + 1));
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= columns; ++x) {
      KtVert *v = KiVertexCreate(g.prim);
      const float w[3] = {static_cast<float>(x), static_cast<float>(y), 0};
      set_property(g.prim, KI_VERT_PROPERTY_WORLD, v, w);
      if (normal) set_property(g.prim, KI_VERT_PROPERTY_NORMAL, v, normal);
      if (!g.verts.empty()) set_property(g.prim, KI_VERT_PROPERTY_NEXT, g.verts.back(), &v);
      g.verts.push_back(v);
    }
  set_property(g.prim, KI_VERT_PROPERTY_NEXT, g.verts.back(), &g.verts.front());
  set_property(g.prim, KI_PRIM_PROPERTY_VERTS, nullptr, &g.verts.front());
  KtPolygon *first = nullptr, *last = nullptr;
  auto face = [&](std::initializer_list<KtVert *> ring_of) {
    KtPolygon *f = KiPolygonCreate(g.prim);
    KtVertexReference *ring = nullptr;
    for (KtVert *v : ring_of) {
      ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v));
      g.corners.push_back(v);
    }
    KtVertexReference *head = ring->next;
    set_property(g.prim, KI_POLY_PROPERTY_VREFS, f, &head);
    if (!first) {
      first = f;
      set_property(g.prim, KI_PRIM_PROPERTY_POLYS, nullptr, &first);
    } else {
      set_property(g.prim, KI_POLY_PROPERTY_NEXT, last, &f);
    }
    set_property(g.prim, KI_POLY_PROPERTY_NEXT, f, &first);
    last = f;
    ++g.faces;
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      KtVert *a = g.verts[y * n + x], *b = g.verts[y * n + x + 1], *d = g.verts[(y + 1) * n + x + 1],
             *e = g.verts[(y + 1) * n + x];
      if (triangles) {
        face({a, b, d});
        face({a, d, e});
      } else {
        face({a, b, d, e});
      }
    }
  return g;
}

}  // namespace kibench

#endif
