// A running kernel with the memory, geometry, polygons and geometry-operators modules
// (and, when asked, the object streams, the object I/O manager and the archives),
// polygonal primitives made from points and index lists, and readers of what the
// operators made of them.
#ifndef KI_GO_PRIM_TEST_H
#define KI_GO_PRIM_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "go_internal.h"
#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kipoly.h"

namespace goprim {

struct Kernel : kitest::KernelUp {
  // With `plain_pages` the free lists take every page with an allocation of its own.
  explicit Kernel(bool stores = false, bool plain_pages = false) {
    if (plain_pages) start_status |= kitest::plain_free_list_pages();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    if (stores) {
      KiInstallModule(KiEntryKSAIO);
      KiInstallModule(KiEntryObject);
      KiInstallModule(KiEntryIOManager);
    }
    KiInstallModule(KiEntryGeometryOperators);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

using P3 = std::array<float, 3>;

// A primitive of type 3 with the points as vertices (in order) and the polygons as
// index lists; with normals when given.
inline KtPrim *mesh(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &polygons,
                    const std::vector<P3> *normals = nullptr) {
  std::vector<KtNat32> counts, indices;
  for (const auto &p : polygons) {
    counts.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(normals ? normals->data() : nullptr)};
  return KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), normals ? 2 : 1, codes,
                               values);
}

inline KtInt32 offset(KtPrim *p, KtNat32 code) { return KiContentsFindOffset(p->contents, code); }
inline void *ptr_at(const void *block, KtInt32 at) {
  void *v = nullptr;
  std::memcpy(&v, static_cast<const char *>(block) + at, sizeof v);
  return v;
}

inline std::vector<KtPolygon *> polygons(KtPrim *p) {
  std::vector<KtPolygon *> out;
  auto *first = static_cast<KtPolygon *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_POLYS)));
  const KtInt32 next = offset(p, KI_POLY_PROPERTY_NEXT);
  for (KtPolygon *q = first; q && out.size() < 10000000;) {
    out.push_back(q);
    if (next < 0) break;
    q = static_cast<KtPolygon *>(ptr_at(q, next));
    if (q == first) break;
  }
  return out;
}

inline std::vector<KtVert *> vertices(KtPrim *p) {
  std::vector<KtVert *> out;
  auto *first = static_cast<KtVert *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_VERTS)));
  const KtInt32 next = offset(p, KI_VERT_PROPERTY_NEXT);
  for (KtVert *v = first; v && out.size() < 10000000;) {
    out.push_back(v);
    v = static_cast<KtVert *>(ptr_at(v, next));
    if (v == first) break;
  }
  return out;
}

inline std::vector<KtVert *> corners(KtPrim *p, KtPolygon *poly) {
  std::vector<KtVert *> out;
  auto *ring = static_cast<KtVertexReference *>(ptr_at(poly, offset(p, KI_POLY_PROPERTY_VREFS)));
  for (KtVertexReference *n = ring; n && out.size() < 1000000;) {
    out.push_back(static_cast<KtVert *>(n->datum));
    n = n->next;
    if (n == ring) break;
  }
  return out;
}

inline P3 floats3(KtPrim *p, const void *block, KtNat32 code) {
  P3 out;
  std::memcpy(out.data(), static_cast<const char *>(block) + offset(p, code), sizeof out);
  return out;
}
inline P3 position(KtPrim *p, const KtVert *v) { return floats3(p, v, KI_VERT_PROPERTY_WORLD); }
inline std::array<float, 4> plane(KtPrim *p, KtPolygon *poly) {
  std::array<float, 4> out{};
  std::memcpy(out.data(), reinterpret_cast<const char *>(poly) + offset(p, KI_POLY_PROPERTY_PLANE), sizeof out);
  return out;
}

inline P3 sub(const P3 &a, const P3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline P3 cross(const P3 &a, const P3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const P3 &a, const P3 &b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

// Twice the area vector of a triangle.
inline P3 area2(KtPrim *p, KtVert *a, KtVert *b, KtVert *c) {
  return cross(sub(position(p, b), position(p, a)), sub(position(p, c), position(p, a)));
}

inline KtNat32 type_of(KtPrim *p) { return KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK; }

// A regular grid of n x m quads in the z = 0 plane (counter-clockwise about +z).
inline KtPrim *grid(int n, int m, std::vector<P3> *points_out = nullptr) {
  std::vector<P3> points;
  std::vector<std::vector<KtNat32>> quads;
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) points.push_back({float(i), float(j), 0});
  auto at = [&](int i, int j) { return KtNat32(j * (n + 1) + i); };
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) quads.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  if (points_out) *points_out = points;
  return mesh(points, quads);
}

inline KtMeshingRefinement *refinement(std::initializer_list<std::pair<KtNat32, _data>> criteria) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  for (auto [c, v] : criteria) {
    _data d = v;
    EXPECT_EQ(KiMeshingRefinementSetCriterion(r, c, &d), 0u) << c;
  }
  return r;
}
inline _data enumeration(KtEnum e) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = e;
  return d;
}

// A running kernel for one test.
struct KernelTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(k.start_status, 0u); }
  Kernel k;
};

// The unit cube: its corners and its outward-facing quadrilaterals.
inline const std::vector<P3> kCubeCorners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                             {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
inline const std::vector<std::vector<KtNat32>> kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                             {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};

}  // namespace goprim

#endif
