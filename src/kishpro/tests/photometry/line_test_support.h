// Poly-line emitters and the line goniometric render data the line-light tests share.
#ifndef KI_PO_LINE_TEST_SUPPORT_H
#define KI_PO_LINE_TEST_SUPPORT_H

#include <memory>
#include <vector>

#include "area_test_support.h"
#include "ki_line_gonio.h"
#include "photometry/po_line_gonio.h"

namespace linetest {

using namespace areatest;
using po::line::LinkPair;
using po::line::Node;

// One poly-line primitive (type 5) holding several lines, each through its points;
// its lines are linked in a ring from the start. All open or all closed.
inline std::unique_ptr<Emitter> poly_lines(std::initializer_list<std::vector<F3>> lines, bool open = true) {
  auto e = std::make_unique<Emitter>(KI_PRIM_TYPE_POLY_LINE, std::initializer_list<KtNat32>{KI_POLY_PROPERTY_NEXT});
  for (const auto &points : lines) {
    std::vector<size_t> corners;
    for (const F3 &p : points) {
      corners.push_back(e->v.size());
      e->vertex(p[0], p[1], p[2]);
    }
    KtPolygon *line = KiPolygonCreate(e->p);
    KtVertexReference *ring = nullptr;
    for (size_t i : corners) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(e->v[i]));
    KtVertexReference *first = ring->next;
    _data r = ref(first);
    EXPECT_EQ(KiPolygonSetProperty(e->p, line, KI_POLY_PROPERTY_VREFS, &r), 0u);
    _data self = ref(line);
    if (e->f.empty()) {
      EXPECT_EQ(KiPrimitiveSetProperty(e->p, KI_PRIM_PROPERTY_POLYS, &self), 0u);
    } else {
      KiPolygonSetProperty(e->p, e->f.back(), KI_POLY_PROPERTY_NEXT, &self);
    }
    _data front = ref(e->f.empty() ? line : e->f.front());
    KiPolygonSetProperty(e->p, line, KI_POLY_PROPERTY_NEXT, &front);
    const KtInt32 n = static_cast<KtInt32>(corners.size());
    _data nv = ref(n);
    KiPolygonSetProperty(e->p, line, KI_POLY_PROPERTY_NVERTS, &nv);
    e->f.push_back(line);
  }
  const KtInt32 count = static_cast<KtInt32>(e->f.size());
  _data np = ref(count);
  KiPrimitiveSetProperty(e->p, KI_PRIM_PROPERTY_NPOLYS, &np);
  if (open) KiPrimitiveSetFlags(e->p, KiPrimitiveGetFlags(e->p) | KI_PRIM_FLAG_OPEN);
  return e;
}

// A poly-line through the points, open or closed.
inline std::unique_ptr<Emitter> poly_line(std::initializer_list<F3> points, bool open) {
  return poly_lines({std::vector<F3>(points)}, open);
}

struct Line {
  KtLineGonioRenderData *rd = KiLightLineGonioRenderDataCreate();
  ~Line() { KiLightLineGonioRenderDataDestroy(rd); }
  KtStatus set(KtNat32 key, _data v) { return KiLightLineGonioRenderDataSetArg(rd, key, &v); }
  KtStatus prepare(KtPrim *prim, float min_lod = 0, float max_lod = 1) {
    set(KI_LINE_GONIO_ARG_PRIMITIVE, ki::data_ptr(prim));
    set(KI_LINE_GONIO_ARG_MIN_LOD, ki::data_float(min_lod));
    set(KI_LINE_GONIO_ARG_MAX_LOD, ki::data_float(max_lod));
    return KiLightLineGonioRenderDataPrerender(rd);
  }
  Node *root(KtNat32 i) const { return rd->roots[i]; }
  const LinkPair *links(KtNat32 i) const { return static_cast<const LinkPair *>(root(i)->parent); }
  // Whether root i's next link leads to root j, and j's previous link back to i.
  bool linked(KtNat32 i, KtNat32 j) const {
    const LinkPair *a = links(i), *b = links(j);
    return a->next && a->next == b->previous && a->next->previous == root(i) && a->next->next == root(j);
  }
};

}  // namespace linetest

#endif
