// A running kernel with the view, geometry, polygon, faceter, surfaces, implicit
// geometry and pipe modules (and, when asked, the object streams and archives), a
// current perspective view, meshes to draw as pipes, and the shapes an expansion
// made, read back from the surfaces themselves.
#ifndef KI_PE_TEST_H
#define KI_PE_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fa_internal.h"
#include "ki_fake_module.h"
#include "kiiomgr.h"
#include "kiimp.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiobject.h"
#include "kipipe.h"
#include "kipoly.h"
#include "kisurf.h"
#include "kiview.h"
#include "kixform.h"
#include "sf_internal.h"

namespace petest {

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool streams = false) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryImplicitGeometry);
    if (streams) KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryFaceter);
    KiInstallModule(KiEntryPipe);
    if (streams) {
      KiInstallModule(KiEntryObject);
      KiInstallModule(KiEntryIOManager);
    }
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

using P3 = std::array<float, 3>;
using V3 = std::array<double, 3>;

inline KtPrim *mesh(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &polygons) {
  std::vector<KtNat32> counts, indices;
  for (const auto &p : polygons) {
    counts.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  return KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
}

inline const std::vector<P3> &triangle_points() {
  static const std::vector<P3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  return p;
}
inline KtPrim *triangle() { return mesh(triangle_points(), {{0, 1, 2}}); }

inline _data get(KtNat32 key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiControlGet(key, &d), 0u) << std::hex << key;
  return d;
}
inline KtStatus set(KtNat32 key, _data d) { return KiControlSet(key, &d); }

// The pipe's own flags and width, as its properties.
inline void own_flags(KtPrim *pipe, KtEnum flags) {
  _data v = ki::data_ptr(&flags);
  ASSERT_EQ(KiPrimitiveSetProperty(pipe, KI_PIPE_PROPERTY_FLAGS, &v), 0u);
}
inline void own_width(KtPrim *pipe, KtDouble width) {
  _data v = ki::data_ptr(&width);
  ASSERT_EQ(KiPrimitiveSetProperty(pipe, KI_PIPE_PROPERTY_WIDTH, &v), 0u);
}

// A perspective view from (0, 0, 10) at the origin, `pixels` square.
inline void look(KtNat32 pixels = 100) {
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, pixels, pixels, 1), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
}

// How many pixels of the current view one world unit across the screen at the
// point spans, from the view's own projection.
inline double pixels_per_unit(const KtPoint &p) {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  KiViewGetResolution(nullptr, &w, &h, &aspect);
  const double e = 1e-3;
  KtPoint q = p;
  q.x += static_cast<float>(e);
  KtHPoint a{}, b{};
  KiViewProjectWorldToScreen(&p, &a);
  KiViewProjectWorldToScreen(&q, &b);
  return std::fabs(b.x / b.w - a.x / a.w) * w / e;
}

/* ---- what an expansion made --------------------------------------------------------------------------- */

struct Shape {
  bool sphere = false;
  V3 a{}, b{};        // the centre, or the cone's base and top on its axis
  double ra = 0, rb = 0;  // the radius, or the radii at base and top
  KtPrim *prim = nullptr;
};

inline V3 v3(const KtDoublePoint &p) { return {p.x, p.y, p.z}; }
inline double dist(const V3 &a, const V3 &b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

inline V3 query_point(KtPrim *p, KtNat32 q) {
  _data d = ki::data_none();
  EXPECT_EQ(KiPrimitiveQueryImplicitSurface(p, q, &d), 0u) << q;
  return v3(d.value.dpoint);
}

// A point of the surface at (u, v).
inline V3 surface_point(KtPrim *p, double u, double v) {
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KsQuerySurfacePrimitive(p, &c, &data, nullptr);
  const KtDouble uv[2] = {u, v};
  KtDouble out[3] = {};
  EXPECT_EQ(reinterpret_cast<KtSurfPointFunc>(c->call_backs[KI_SURF_CLASS_POINT])(data, uv, out), 0u);
  return {out[0], out[1], out[2]};
}

// The distance of a point from the line through a and b.
inline double from_axis(const V3 &p, const V3 &a, const V3 &b) {
  V3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double t = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd;
  return dist(p, V3{a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]});
}

inline Shape shape_of(KtPrim *p) {
  Shape s;
  s.prim = p;
  _data kind = ki::data_none();
  EXPECT_EQ(KiPrimitiveQueryImplicitSurface(p, KI_IMP_QUERY_KIND, &kind), 0u);
  if (kind.value.nat32 == KI_IMP_SPHERE) {
    s.sphere = true;
    s.a = s.b = query_point(p, KI_IMP_QUERY_ORIGIN);
    _data r = ki::data_none();
    EXPECT_EQ(KiPrimitiveQueryImplicitSurface(p, KI_IMP_QUERY_RADIUS, &r), 0u);
    s.ra = s.rb = r.value.dbl;
    return s;
  }
  EXPECT_EQ(kind.value.nat32, KI_IMP_CONE);
  s.a = query_point(p, KI_IMP_QUERY_BASE);
  s.b = query_point(p, KI_IMP_QUERY_TOP);
  KtDouble range[4] = {};
  KsQuerySurfacePrimitive(p, nullptr, nullptr, range);
  s.ra = from_axis(surface_point(p, 0.1, range[2]), s.a, s.b);
  s.rb = from_axis(surface_point(p, 0.1, range[3]), s.a, s.b);
  return s;
}

// The shapes of a reference list, in list order.
inline std::vector<Shape> shapes(_pref *list) {
  std::vector<Shape> out;
  if (!list) return out;
  for (_pref *n = list->next;; n = n->next) {
    out.push_back(shape_of(static_cast<KtPrim *>(n->datum)));
    if (n == list) break;
  }
  return out;
}

// The expansion of a pipe through the geometry model, with what it made.
struct Expanded {
  _pref *list = nullptr;
  std::vector<Shape> shapes;
  explicit Expanded(KtPrim *pipe) : list(KiPrimitiveExpand(pipe, nullptr, 0)), shapes(petest::shapes(list)) {}
  ~Expanded() { KiPrimitiveReferenceDestroy(list, 1); }
  Expanded(const Expanded &) = delete;
  Expanded &operator=(const Expanded &) = delete;
  size_t count(bool spheres) const {
    size_t n = 0;
    for (const Shape &s : shapes) n += s.sphere == spheres;
    return n;
  }
};

}  // namespace petest

#endif
