// A running kernel with everything a surface primitive is faceted with (views,
// transforms, surfaces, the patch module, the geometry operators' segments), patch
// surfaces to facet, and readers of the polygons and polylines that come out.
#ifndef KI_FA_FACET_TEST_H
#define KI_FA_FACET_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "fa_facet.h"
#include "ki_fake_module.h"
#include "ki_geom_entities.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiobject.h"
#include "kipatch.h"
#include "kishaddb.h"
#include "kiview.h"

namespace facettest {

struct Kernel : kitest::KernelUp {
  explicit Kernel(KtModuleEntry extra = nullptr) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryFaceter);
    KiInstallModule(KiEntryPatchGeometry);
    if (extra) KiInstallModule(extra);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

/* ---- refinements -------------------------------------------------------------------------------------------- */

inline KtStatus criterion(KtFacetRefinement *r, KtNat32 id, double value) {
  _data d = ki::data_double(value);
  return KiFacetRefinementSetCriterion(r, id, &d);
}
inline KtStatus level(KtFacetRefinement *r, KtNat32 id, KtNat32 value) {
  _data d = ki::data_nat32(value);
  return KiFacetRefinementSetCriterion(r, id, &d);
}

// Only a chord tolerance (world units), and levels that let it be met.
inline KtFacetRefinement *chordal(double chord, KtNat32 max_level = 10) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  criterion(r, KI_FACET_CRITERION_FLATNESS, 0);
  criterion(r, KI_FACET_CRITERION_ASPECT_RATIO, 0);
  criterion(r, KI_FACET_CRITERION_SURF_DEV, chord);
  level(r, KI_FACET_CRITERION_MAX_LEVEL, max_level);
  return r;
}

/* ---- surfaces ------------------------------------------------------------------------------------------------- */

// The unit square at z = 0 as a bilinear patch.
inline KtPrim *square(double size = 1) {
  const KtDouble p[12] = {0, 0, 0, size, 0, 0, 0, size, 0, size, size, 0};
  return KiPrimitiveCreateBiLinearPatch(0, p);
}

constexpr double kHalfRoot2 = 0.70710678118654752440;

// The rational quadratic circle of radius r in nine points (x, y, weight).
inline std::vector<std::array<double, 3>> circle(double r) {
  const double c[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<std::array<double, 3>> out;
  for (int i = 0; i < 9; ++i) out.push_back({r * c[i][0], r * c[i][1], (i % 2) ? kHalfRoot2 : 1.0});
  return out;
}
inline const std::vector<double> &circle_knots() {
  static const std::vector<double> k = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  return k;
}

// A cylinder of radius r and height h about z, closed in u.
inline KtPrim *cylinder(double r, double h) {
  std::vector<double> points;
  for (int j = 0; j < 2; ++j)
    for (const auto &c : circle(r)) points.insert(points.end(), {c[0] * c[2], c[1] * c[2], j * h * c[2], c[2]});
  const std::vector<double> tv = {0, 0, 1, 1};
  return KiPrimitiveCreateBSplinePatch(1, 9, 3, circle_knots().data(), 0, 1, 2, 2, tv.data(), 0, 1, points.data());
}

// A sphere of radius r: the circle in u swept along a half circle in v, poles at
// the ends of v.
inline KtPrim *sphere(double r) {
  const double half[5][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}};  // (radius factor, z)
  std::vector<double> points;
  for (int j = 0; j < 5; ++j) {
    const double wv = (j % 2) ? kHalfRoot2 : 1.0;
    for (const auto &c : circle(1)) {
      const double w = c[2] * wv;
      points.insert(points.end(), {r * half[j][0] * c[0] * w, r * half[j][0] * c[1] * w, r * half[j][1] * w, w});
    }
  }
  const std::vector<double> tv = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
  return KiPrimitiveCreateBSplinePatch(1, 9, 3, circle_knots().data(), 0, 1, 5, 3, tv.data(), 0, 1, points.data());
}

/* ---- reading the output ------------------------------------------------------------------------------------------ */

using Point = std::array<double, 3>;
struct Polygon {
  std::vector<Point> points;
  std::vector<KtVert *> vertices;
};

template <typename T> T prim_value(KtPrim *p, KtNat32 code, T fallback = T{}) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, code, &v) != 0 || !v.value.ptr) return fallback;
  return *static_cast<T *>(v.value.ptr);
}

inline KtPrim *facets_of(KtPrim *surface) { return prim_value<KtPrim *>(surface, KI_FACET_PROPERTY_FACETS); }
inline KtPrim *generators_of(KtPrim *surface) { return prim_value<KtPrim *>(surface, KI_FACET_PROPERTY_GENERATORS); }

inline Point world(KtPrim *mesh, KtVert *v) {
  _data d = ki::data_none();
  if (KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_WORLD, &d) != 0 || !d.value.ptr) return {0, 0, 0};
  const auto *f = static_cast<const KtFloat *>(d.value.ptr);
  return {f[0], f[1], f[2]};
}

// The polygons (or polylines) in the order of the primitive's ring.
inline std::vector<Polygon> polygons(KtPrim *mesh) {
  std::vector<Polygon> out;
  if (!mesh) return out;
  auto *first = prim_value<KtPolygon *>(mesh, KI_PRIM_PROPERTY_POLYS);
  for (KtPolygon *q = first; q;) {
    Polygon poly;
    _data d = ki::data_none();
    KiPolygonGetProperty(mesh, q, KI_POLY_PROPERTY_VREFS, &d);
    auto *ring = d.value.ptr ? *static_cast<KtVertexReference **>(d.value.ptr) : nullptr;
    for (KtVertexReference *n = ring ? ring->next : nullptr; n; n = n->next) {
      KtVert *v = KiVertexReferenceGetVert(n);
      poly.vertices.push_back(v);
      poly.points.push_back(world(mesh, v));
      if (n == ring) break;
    }
    out.push_back(poly);
    d = ki::data_none();
    KiPolygonGetProperty(mesh, q, KI_POLY_PROPERTY_NEXT, &d);
    KtPolygon *next = d.value.ptr ? *static_cast<KtPolygon **>(d.value.ptr) : nullptr;
    if (!next || next == first) break;
    q = next;
  }
  return out;
}

inline Point sub(const Point &a, const Point &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Point cross(const Point &a, const Point &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Point &a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// The vector area of a polygon (a fan from its first point): its length is the area.
inline Point vector_area(const Polygon &p) {
  Point s{0, 0, 0};
  for (size_t i = 1; i + 1 < p.points.size(); ++i) {
    const Point c = cross(sub(p.points[i], p.points[0]), sub(p.points[i + 1], p.points[0]));
    for (int k = 0; k < 3; ++k) s[k] += 0.5 * c[k];
  }
  return s;
}
inline double area(const std::vector<Polygon> &ps) {
  double a = 0;
  for (const Polygon &p : ps) a += length(vector_area(p));
  return a;
}

// Points equal to within a grid of 1e-6.
using Key = std::array<long long, 3>;
inline Key key(const Point &p) {
  return {std::llround(p[0] * 1e6), std::llround(p[1] * 1e6), std::llround(p[2] * 1e6)};
}

// The edges (by position) that only one polygon uses, leaving out edges of no length.
inline std::vector<std::pair<Point, Point>> open_edges(const std::vector<Polygon> &ps) {
  std::map<std::pair<Key, Key>, int> uses;
  std::map<std::pair<Key, Key>, std::pair<Point, Point>> where;
  for (const Polygon &p : ps)
    for (size_t i = 0; i < p.points.size(); ++i) {
      const Point &a = p.points[i], &b = p.points[(i + 1) % p.points.size()];
      Key ka = key(a), kb = key(b);
      if (ka == kb) continue;
      auto e = ka < kb ? std::make_pair(ka, kb) : std::make_pair(kb, ka);
      ++uses[e];
      where[e] = {a, b};
    }
  std::vector<std::pair<Point, Point>> out;
  for (const auto &[e, n] : uses)
    if (n == 1) out.push_back(where[e]);
  return out;
}

}  // namespace facettest

#endif
