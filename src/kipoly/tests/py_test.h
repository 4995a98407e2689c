// A running kernel with the memory, geometry and polygons modules, and helpers that
// read back what the creators and the builder made.
#ifndef KI_PY_TEST_H
#define KI_PY_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kipoly.h"
#include "py_internal.h"

namespace pytest {

// With `plain_pages` the free lists take every page with an allocation of its own.
struct Kernel : kitest::KernelUp {
  explicit Kernel(bool plain_pages = false) {
    if (plain_pages) start_status |= kitest::plain_free_list_pages();
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

class PolyTest : public ::testing::Test {
 protected:
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

using P3 = std::array<float, 3>;

// Declared vertex codes: one, and more than the builder keeps in its own record
// (their copy is then an allocation of its own).
inline const std::vector<KtNat32> kOneCode = {KI_VERT_PROPERTY_TEXCOORDS};
inline const std::vector<KtNat32> kManyCodes = {
    KI_VERT_PROPERTY_COLOUR,           KI_VERT_PROPERTY_TRANSPARENCY,       KI_VERT_PROPERTY_FLAGS,
    KI_VERT_PROPERTY_PARAMETRICCOORDS, KI_VERT_PROPERTY_GAUSSIAN_CURVATURE, KI_VERT_PROPERTY_MEAN_CURVATURE,
    KI_VERT_PROPERTY_ABSOLUTE_CURVATURE, KI_VERT_PROPERTY_MINIMUM_CURVATURE, KI_VERT_PROPERTY_MAXIMUM_CURVATURE,
    KI_VERT_PROPERTY_TEXCOORDS};

inline KtInt32 offset(KtPrim *p, KtNat32 code) { return KiContentsFindOffset(p->contents, code); }
inline void *ptr_at(const void *block, KtInt32 at) {
  void *v = nullptr;
  std::memcpy(&v, static_cast<const char *>(block) + at, sizeof v);
  return v;
}
inline KtPolygon *first_polygon(KtPrim *p) {
  return static_cast<KtPolygon *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_POLYS)));
}
inline KtVert *first_vertex(KtPrim *p) {
  return static_cast<KtVert *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_VERTS)));
}

// The polygons from `polys` along `next` (only the first without `next`).
inline std::vector<KtPolygon *> polygons(KtPrim *p) {
  std::vector<KtPolygon *> out;
  KtPolygon *first = first_polygon(p);
  const KtInt32 next = offset(p, KI_POLY_PROPERTY_NEXT);
  for (KtPolygon *q = first; q && out.size() < 100000;) {
    out.push_back(q);
    if (next < 0) break;
    q = static_cast<KtPolygon *>(ptr_at(q, next));
    if (q == first) break;
  }
  return out;
}

inline std::vector<KtVert *> vertices(KtPrim *p) {
  std::vector<KtVert *> out;
  KtVert *first = first_vertex(p);
  const KtInt32 next = offset(p, KI_VERT_PROPERTY_NEXT);
  for (KtVert *v = first; v && out.size() < 10000000;) {
    out.push_back(v);
    v = static_cast<KtVert *>(ptr_at(v, next));
    if (v == first) break;
  }
  return out;
}

inline P3 position(KtPrim *p, const KtVert *v) {
  P3 out;
  std::memcpy(out.data(), reinterpret_cast<const char *>(v) + offset(p, KI_VERT_PROPERTY_WORLD), sizeof out);
  return out;
}

inline KtVertexReference *vrefs(KtPrim *p, KtPolygon *poly) {
  return static_cast<KtVertexReference *>(ptr_at(poly, offset(p, KI_POLY_PROPERTY_VREFS)));
}

// The corners of a polygon in ring order, from its `vrefs`.
inline std::vector<KtVert *> corners(KtPrim *p, KtPolygon *poly) {
  std::vector<KtVert *> out;
  KtVertexReference *ring = vrefs(p, poly);
  for (KtVertexReference *n = ring; n && out.size() < 100000;) {
    out.push_back(static_cast<KtVert *>(n->datum));
    n = n->next;
    if (n == ring) break;
  }
  return out;
}

inline std::vector<P3> corner_positions(KtPrim *p, KtPolygon *poly) {
  std::vector<P3> out;
  for (KtVert *v : corners(p, poly)) out.push_back(position(p, v));
  return out;
}

inline std::array<float, 4> plane(KtPrim *p, KtPolygon *poly) {
  std::array<float, 4> out{};
  std::memcpy(out.data(), reinterpret_cast<const char *>(poly) + offset(p, KI_POLY_PROPERTY_PLANE), sizeof out);
  return out;
}

// Twice the signed area of the ring projected on x, y (shoelace).
inline double shoelace(const std::vector<P3> &ring) {
  double s = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const P3 &a = ring[i], &b = ring[(i + 1) % ring.size()];
    s += double(a[0]) * b[1] - double(b[0]) * a[1];
  }
  return s / 2;
}

// Control values of module 3.
inline void set_bits(KtNat32 id, KtBitfield bits) {
  _data d = ki::data_bits(bits);
  ASSERT_EQ(KiControlSet(id, &d), 0u);
}
inline void set_epsilon(KtFloat e) {
  _data d = ki::data_float(e);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POLYGONS_EPSILON, &d), 0u);
}

// Typed value designating an array (the creators' per-vertex input).
inline _data array_of(const void *p) { return ki::data_ptr(p); }

// The builder's key for an index.
inline void *key(uintptr_t i) { return reinterpret_cast<void *>(i + 1); }

inline KtPoint pt(float x, float y, float z = 0) { return KtPoint{x, y, z}; }

}  // namespace pytest

#endif
