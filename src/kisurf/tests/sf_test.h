// A running kernel with the multithreading, geometry and surfaces modules (and, when
// asked, the object streams and archives), and a bilinear test class whose calls
// are counted.
#ifndef KI_SF_TEST_H
#define KI_SF_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "ki_fake_module.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiobject.h"
#include "sf_expand.h"

namespace sftest {

// Brings up a kernel with the surfaces module and supplies a surface class whose evaluators work
// on a heap-held bilinear patch. A test builds a Kernel first and checks its start_status, then
// makes a class with bilinear_class and hangs a patch on it with bilinear_primitive. Library calls
// on that primitive come back through the bl_ functions, which cast the data pointer to Bilinear.
// Each of them also bumps a counter in the one record that calls() returns, so a test clears that
// record before it counts.
struct Kernel : kitest::KernelUp {
  explicit Kernel(bool streams = false) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    if (streams) {
      KiInstallModule(KiEntryKSAIO);
      KiInstallModule(KiEntryObject);
      KiInstallModule(KiEntryIOManager);
    }
    KiInstallModule(KiEntrySurfaces);
    start_status = KiSystemStart();
  }
  // Kept as a field because a constructor can neither return a status nor use ASSERT; the fixture
  // checks it in SetUp.
  KtStatus start_status = 0;
};

inline KtStatus status_word() { return ks_surf_get_status(); }

// The bilinear patch through four corners over [0, 1]^2: P = (1-u)(1-v) P00 +
// u(1-v) P10 + (1-u)v P01 + uv P11.
struct Bilinear {
  // Corner index is u + 2v: 0 is (0,0), 1 is (1,0), 2 is (0,1), 3 is (1,1).
  double p[4][3];
  int copies = 0;
};

struct Calls {
  // read counts attempts, made only the reads that delivered a whole patch.
  int point = 0, normal = 0, derivs = 0, derivs2 = 0, destroy = 0, copy = 0, write = 0, read = 0, made = 0, debug = 0;
};
inline Calls &calls() {
  // One record for the whole process, so counts carry over from test to test until someone assigns
  // {}.
  static Calls c;
  return c;
}

inline void bilinear_point(const Bilinear &b, double u, double v, double *out) {
  for (int k = 0; k < 3; ++k)
    out[k] = (1 - u) * (1 - v) * b.p[0][k] + u * (1 - v) * b.p[1][k] + (1 - u) * v * b.p[2][k] + u * v * b.p[3][k];
}
inline void bilinear_derivs(const Bilinear &b, double u, double v, double *du, double *dv) {
  for (int k = 0; k < 3; ++k) {
    // The difference along u on the edges v = 0 and v = 1, blended by v. For square(1) at v = 0.5
    // the z part is 0.5 * 0 + 0.5 * 1 = 0.5.
    du[k] = (1 - v) * (b.p[1][k] - b.p[0][k]) + v * (b.p[3][k] - b.p[2][k]);
    dv[k] = (1 - u) * (b.p[2][k] - b.p[0][k]) + u * (b.p[3][k] - b.p[1][k]);
  }
}

inline KtStatus bl_point(void *d, const KtDouble *uv, KtDouble *p) {
  ++calls().point;
  bilinear_point(*static_cast<Bilinear *>(d), uv[0], uv[1], p);
  return 0;
}
inline KtStatus bl_normal(void *d, const KtDouble *uv, KtDouble *n) {
  ++calls().normal;
  double du[3], dv[3];
  bilinear_derivs(*static_cast<Bilinear *>(d), uv[0], uv[1], du, dv);
  // The cross product du x dv, not scaled to unit length: square(1) at the middle gives (-0.5,
  // -0.5, 1).
  n[0] = du[1] * dv[2] - du[2] * dv[1];
  n[1] = du[2] * dv[0] - du[0] * dv[2];
  n[2] = du[0] * dv[1] - du[1] * dv[0];
  return 0;
}
inline KtStatus bl_derivs(void *d, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  ++calls().derivs;
  bilinear_point(*static_cast<Bilinear *>(d), uv[0], uv[1], p);
  bilinear_derivs(*static_cast<Bilinear *>(d), uv[0], uv[1], du, dv);
  return 0;
}
inline KtStatus bl_derivs2(void *d, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
                           KtDouble *duv, KtDouble *dvv) {
  ++calls().derivs2;
  auto &b = *static_cast<Bilinear *>(d);
  bilinear_point(b, uv[0], uv[1], p);
  bilinear_derivs(b, uv[0], uv[1], du, dv);
  for (int k = 0; k < 3; ++k) {
    // The patch is linear in u and in v taken singly, so only the mixed derivative is left, and it
    // is constant: P11 - P01 - P10 + P00.
    duu[k] = dvv[k] = 0;
    duv[k] = b.p[3][k] - b.p[2][k] - b.p[1][k] + b.p[0][k];
  }
  return 0;
}
inline KtStatus bl_destroy(void *d) {
  ++calls().destroy;
  // Matches the new in square, bl_copy and bl_read; data handed to a primitive must therefore come
  // from new.
  delete static_cast<Bilinear *>(d);
  return 0;
}
inline void *bl_copy(void *d) {
  ++calls().copy;
  auto *b = new Bilinear(*static_cast<Bilinear *>(d));
  // Raised on the new patch only, after its fields were copied, so a copy of a copy holds 2.
  ++b->copies;
  return b;
}
inline KtStatus bl_write(void *d, void *stream) {
  ++calls().write;
  KtStatus s = 0;
  // Twelve doubles, corner by corner, in the order bl_read expects. Statuses are or-ed together,
  // so a failure shows in the result but does not stop the loop.
  for (auto &row : static_cast<Bilinear *>(d)->p)
    for (double &x : row) s |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &x, stream);
  return s;
}
inline void *bl_read(void *stream) {
  ++calls().read;
  auto *b = new Bilinear{};
  for (auto &row : b->p)
    for (double &x : row)
      if (KI_FAILED(KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, &x, stream))) {
        // A patch read only in part is freed here and never counted as made.
        delete b;
        return nullptr;
      }
  ++calls().made;
  return b;
}
inline KtStatus bl_debug(void *) {
  ++calls().debug;
  return 0;
}

// A class named `name` with every call-back but prop (and, without `normal`, but the
// normal).
inline KtSurfaceClass *bilinear_class(const char *name = "bilinear", bool normal = true) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  if (!c) return nullptr;
  KiSurfaceClassSetName(c, name);
  const std::pair<KtNat32, KtFunc> slots[] = {
      {KI_SURF_CLASS_DESTROY, ki::as_func(bl_destroy)}, {KI_SURF_CLASS_POINT, ki::as_func(bl_point)},
      {KI_SURF_CLASS_NORMAL, ki::as_func(bl_normal)},   {KI_SURF_CLASS_DERIVS, ki::as_func(bl_derivs)},
      {KI_SURF_CLASS_DERIVS2, ki::as_func(bl_derivs2)}, {KI_SURF_CLASS_COPY, ki::as_func(bl_copy)},
      {KI_SURF_CLASS_WRITE, ki::as_func(bl_write)},     {KI_SURF_CLASS_READ, ki::as_func(bl_read)},
      {KI_SURF_CLASS_DEBUG, ki::as_func(bl_debug)}};
  // Leaving out the normal keeps that slot as KiSurfaceClassCreate made it.
  for (auto [n, f] : slots)
    if (normal || n != KI_SURF_CLASS_NORMAL) KiSurfaceClassSetCallBack(c, n, f);
  return c;
}

// A unit square in z = 0, tilted corner by `lift`.
inline Bilinear *square(double lift = 0) {
  auto *b = new Bilinear{};
  const double corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, lift}};
  std::memcpy(b->p, corners, sizeof corners);
  return b;
}

template <typename T> KtStatus set_property(KtPrim *p, KtNat32 code, T value) {
  // Points at this function's own parameter, which is gone once the call returns.
  _data v = ki::data_ptr(&value);
  return KiPrimitiveSetProperty(p, code, &v);
}
inline KtStatus set_range(KtPrim *p, double u0, double u1, double v0, double v1) {
  std::array<double, 4> r{u0, u1, v0, v1};
  _data v = ki::data_ptr(r.data());
  return KiPrimitiveSetProperty(p, KI_SURF_PROPERTY_UV_BOUND, &v);
}
template <typename T> T get_property(KtPrim *p, KtNat32 code) {
  _data v = ki::data_none();
  // Only this one bit of the status is tested; a failure is reported but the function still goes
  // on to return a value.
  EXPECT_EQ(KiPrimitiveGetProperty(p, code, &v) & 2u, 0u) << code;
  return v.value.ptr ? *static_cast<T *>(v.value.ptr) : T{};
}

// A surface primitive of the bilinear class over [0, 1]^2.
inline KtPrim *bilinear_primitive(KtSurfaceClass *c, Bilinear *b = nullptr) {
  KtPrim *p = KiPrimitiveCreateSurface(c, b ? b : square());
  // A new primitive starts with the range 0, -1 in both directions, so the unit square has to be
  // set.
  if (p) set_range(p, 0, 1, 0, 1);
  return p;
}

}  // namespace sftest

#endif
