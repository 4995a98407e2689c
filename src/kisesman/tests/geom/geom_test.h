/*
 * geom_test.h - a kernel with the geometry, polygons and transforms modules, and
 * readers of the primitives the session manager's geometry creation makes.
 */
#ifndef KI_SN_GEOM_TEST_H
#define KI_SN_GEOM_TEST_H

#include <array>
#include <vector>

#include "ki_geom_entities.h"
#include "ki_fake_module.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kixform.h"

namespace geomtest {

// Installs all four modules first and starts the system once. Tests should check that status is 0
// before they build primitives.
struct GeomKernel : kitest::KernelUp {
  GeomKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

// Destroys the primitive at the end of the scope.
struct Owned {
  KtPrim *p;
  explicit Owned(KtPrim *prim) : p(prim) {}
  ~Owned() {
    if (p) KiPrimitiveDestroy(p);
  }
  // A copy would hold the same pointer, and the primitive would be destroyed twice.
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
};

// The property yields the address of the place where the pointer is kept, hence the second
// dereference. Null means that the read failed, that no address came back, or that the stored
// pointer is itself null.
inline void *ptr_of(KtPrim *prim, KtNat32 code) {
  _data v{};
  if (KiPrimitiveGetProperty(prim, code, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<void **>(v.value.ptr);
}

// The vertices of the primitive's ring, first to last.
inline std::vector<KtVert *> vertices(KtPrim *prim) {
  std::vector<KtVert *> out;
  auto *first = static_cast<KtVert *>(ptr_of(prim, KI_PRIM_PROPERTY_VERTS));
  // The walk ends at a null link, on return to the first vertex, or at 100000 entries, so a ring
  // that never closes cannot hang a test.
  for (KtVert *v = first; v && out.size() < 100000;) {
    out.push_back(v);
    _data d{};
    KiVertexGetProperty(prim, v, KI_VERT_PROPERTY_NEXT, &d);
    v = *static_cast<KtVert **>(d.value.ptr);
    // Tested after the step, since v equals first at the start too. A ring of four is pushed four
    // times and then stops.
    if (v == first) break;
  }
  return out;
}

// The polygons of the primitive's ring, each as its corners in loop order.
inline std::vector<std::vector<KtVert *>> polygons(KtPrim *prim) {
  std::vector<std::vector<KtVert *>> out;
  auto *first = static_cast<KtPolygon *>(ptr_of(prim, KI_PRIM_PROPERTY_POLYS));
  for (KtPolygon *p = first; p && out.size() < 100000;) {
    _data d{};
    KiPolygonGetProperty(prim, p, KI_POLY_PROPERTY_VREFS, &d);
    auto *ring = *static_cast<KtVertexReference **>(d.value.ptr);
    std::vector<KtVert *> corners;
    for (KtVertexReference *n = ring; n;) {
      corners.push_back(KiVertexReferenceGetVert(n));
      n = KiVertexReferenceGetNext(n);
      if (n == ring) break;
    }
    // A polygon without vertex references still adds an empty entry, so indices keep matching the
    // ring order.
    out.push_back(corners);
    KiPolygonGetProperty(prim, p, KI_POLY_PROPERTY_NEXT, &d);
    p = *static_cast<KtPolygon **>(d.value.ptr);
    if (p == first) break;
  }
  return out;
}

// Here the property's address points straight at the floats, so one dereference is enough. N must
// not exceed the number of floats stored there. A failed read gives zeros, which look the same as
// a genuine zero vector.
template <size_t N> std::array<float, N> floats(KtPrim *prim, KtVert *v, KtNat32 code) {
  std::array<float, N> out{};
  _data d{};
  if (KiVertexGetProperty(prim, v, code, &d) == 0 && d.value.ptr)
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<const KtFloat *>(d.value.ptr)[i];
  return out;
}
inline std::array<float, 3> position(KtPrim *p, KtVert *v) { return floats<3>(p, v, KI_VERT_PROPERTY_WORLD); }
inline std::array<float, 3> normal(KtPrim *p, KtVert *v) { return floats<3>(p, v, KI_VERT_PROPERTY_NORMAL); }
inline std::array<float, 2> uv(KtPrim *p, KtVert *v) { return floats<2>(p, v, KI_VERT_PROPERTY_PARAMETRICCOORDS); }
inline KtVert *covert(KtPrim *prim, KtVert *v) {
  _data d{};
  if (KiVertexGetProperty(prim, v, KI_VERT_PROPERTY_COVERT, &d) != 0 || !d.value.ptr) return nullptr;
  return *static_cast<KtVert **>(d.value.ptr);
}

// The outward sense of a polygon: its winding normal (Newell) dotted with `towards`.
inline float facing(KtPrim *prim, const std::vector<KtVert *> &corners, std::array<float, 3> towards) {
  // The unit square (0,0), (1,0), (1,1), (0,1) at z = 0 sums to (0, 0, 2), twice its area along
  // the normal. Towards (0, 0, 1) that gives 2, and the reverse corner order gives -2. The size
  // depends on area and on the length of towards, so compare the sign.
  float n[3] = {0, 0, 0};
  for (size_t i = 0; i < corners.size(); ++i) {
    // The modulo joins the last corner to the first. With no corners the loop never runs, and the
    // result is 0.
    auto a = position(prim, corners[i]), b = position(prim, corners[(i + 1) % corners.size()]);
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n[0] * towards[0] + n[1] * towards[1] + n[2] * towards[2];
}

// The centre of a polygon's corners.
inline std::array<float, 3> centre(KtPrim *prim, const std::vector<KtVert *> &corners) {
  // A plain average of the corners, not weighted by area: the unit square gives (0.5, 0.5, 0). An
  // empty list gives zeros, as the division is only reached inside the loop.
  std::array<float, 3> c{};
  for (KtVert *v : corners) {
    auto p = position(prim, v);
    for (int i = 0; i < 3; ++i) c[i] += p[i] / static_cast<float>(corners.size());
  }
  return c;
}

}  // namespace geomtest

#endif
