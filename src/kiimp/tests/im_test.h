// A running kernel with the surfaces, faceter and implicit geometry modules (and, when
// asked, the object streams and archives), and helpers that reach a primitive's record,
// its class's evaluators and its properties.
#ifndef KI_IM_TEST_H
#define KI_IM_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "im_internal.h"
#include "ki_fault.hpp"
#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "kifacet.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiobject.h"
#include "sf_internal.h"
#include "memory/ss_freelist.h"

namespace imtest {

// Starts a kernel that has the analytic surface classes and reads primitives back through their
// class call-backs, so a test sees what an evaluator itself returns. record and class_of unpack a
// surface primitive, slot picks one call-back of its class, and point, normal, derivs and box hand
// that call-back the record with a parameter pair or range. range and flags go through the
// property call instead. members hands out makers rather than primitives, so nothing is made
// before a kernel is up, and whoever calls a maker destroys the result.
struct Kernel : kitest::KernelUp {
  // Without the faceter its generator counts are not declared, and no analytic
  // primitive can be made.
  explicit Kernel(bool streams = false, bool faceter = true) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    if (streams) {
      KiInstallModule(KiEntryKSAIO);
      KiInstallModule(KiEntryObject);
      KiInstallModule(KiEntryIOManager);
    }
    KiInstallModule(KiEntrySurfaces);
    if (faceter) KiInstallModule(KiEntryFaceter);
    KiInstallModule(KiEntryImplicitGeometry);
    // Kept rather than asserted, because the fatal gtest assertions cannot be used in a
    // constructor; each test checks it first.
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

using V3 = std::array<double, 3>;

inline KtDoublePoint pt(double x, double y, double z) { return {x, y, z}; }
inline KtDoubleVector vec(double x, double y, double z) { return {x, y, z}; }
inline V3 v3(const KtDouble *p) { return {p[0], p[1], p[2]}; }
inline double dist(const V3 &a, const V3 &b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
inline double norm(const V3 &a) { return dist(a, V3{0, 0, 0}); }

// Points at the primitive's own record, not at a copy: a flag set through it changes what the next
// normal() returns.
inline KtImpSurf *record(KtPrim *p) {
  void *data = nullptr;
  KtSurfaceClass *c = nullptr;
  KsQuerySurfacePrimitive(p, &c, &data, nullptr);
  return static_cast<KtImpSurf *>(data);
}
inline KtSurfaceClass *class_of(KtPrim *p) {
  KtSurfaceClass *c = nullptr;
  KsQuerySurfacePrimitive(p, &c, nullptr, nullptr);
  return c;
}
// The cast is unchecked, so F must be the signature of slot n. The result is null when the class
// lacks the call-back, as the paraboloid lacks DERIVS2; test it before calling.
template <typename F> F slot(KtPrim *p, KtNat32 n) { return reinterpret_cast<F>(class_of(p)->call_backs[n]); }

inline V3 point(KtPrim *p, double u, double v) {
  const KtDouble uv[2] = {u, v};
  KtDouble out[3] = {};
  EXPECT_EQ(slot<KtSurfPointFunc>(p, KI_SURF_CLASS_POINT)(record(p), uv, out), 0u);
  return v3(out);
}
inline V3 normal(KtPrim *p, double u, double v) {
  const KtDouble uv[2] = {u, v};
  KtDouble out[3] = {};
  EXPECT_EQ(slot<KtSurfNormalFunc>(p, KI_SURF_CLASS_NORMAL)(record(p), uv, out), 0u);
  return v3(out);
}
struct Derivs {
  V3 p, du, dv, duu, duv, dvv;
};
inline Derivs derivs(KtPrim *p, double u, double v) {
  const KtDouble uv[2] = {u, v};
  KtDouble x[6][3] = {};
  Derivs d;
  if (auto f = slot<KtSurfDerivs2Func>(p, KI_SURF_CLASS_DERIVS2)) {
    EXPECT_EQ(f(record(p), uv, x[0], x[1], x[2], x[3], x[4], x[5]), 0u);
    d.duu = v3(x[3]), d.duv = v3(x[4]), d.dvv = v3(x[5]);
  } else {
    // On this path duu, duv and dvv are never assigned, so a caller must look at the DERIVS2 slot
    // before reading them.
    EXPECT_EQ(slot<KtSurfDerivsFunc>(p, KI_SURF_CLASS_DERIVS)(record(p), uv, x[0], x[1], x[2]), 0u);
  }
  d.p = v3(x[0]), d.du = v3(x[1]), d.dv = v3(x[2]);
  return d;
}

// Records of a class not yet given back to its free list.
inline KtNat32 records_in_use(im::Class c) {
  // A class without a list has handed out no records, hence 0.
  KtFreeList list = im::vars()->cls[c].list;
  return list ? list->items_in_use.load() : 0;
}

template <typename T> T property(KtPrim *p, KtNat32 code) {
  _data v = ki::data_none();
  // Only bit 2 of the status counts as failure here; other bits pass.
  EXPECT_EQ(KiPrimitiveGetProperty(p, code, &v) & 2u, 0u) << code;
  T out{};
  // A property without a value comes back as a zeroed T. T must match the stored layout, since its
  // whole size is copied.
  if (v.value.ptr) std::memcpy(&out, v.value.ptr, sizeof out);
  return out;
}
inline std::array<double, 4> range(KtPrim *p) { return property<std::array<double, 4>>(p, KI_SURF_PROPERTY_UV_BOUND); }
inline KtNat32 flags(KtPrim *p) { return property<KtNat32>(p, KI_SURF_PROPERTY_FLAGS); }

// r is u low, u high, v low, v high; the box comes back as low and high pairs for x, y and z, in
// single precision, so comparisons need some slack.
inline std::array<float, 6> box(KtPrim *p, const std::array<double, 4> &r) {
  std::array<float, 6> b{};
  EXPECT_EQ(slot<KtSurfBoundsFunc>(p, KI_SURF_CLASS_BOUNDS)(record(p), r.data(), b.data()), 0u);
  return b;
}

// One primitive of each class, in a tilted frame where the class takes an axis.
struct Member {
  const char *name;
  KtPrim *(*make)();
};
inline std::vector<Member> members() {
  // Static so that the lambdas can use them without a capture; a capturing lambda would not
  // convert to the plain function pointer in Member.
  static const KtDoublePoint o = pt(0.3, -0.2, 0.5), top = pt(1.1, 0.4, 2.0);
  static const KtDoubleVector tilt = vec(0.4, -0.7, 0.6);
  return {
      {"cylinder", [] { return KiPrimitiveCreateCylinder(&o, &top, 0.7); }},
      {"sphere", [] { return KiPrimitiveCreateSphere(&o, 1.3); }},
      {"cone", [] { return KiPrimitiveCreateCone(&o, &top, 0.4, 1.2); }},
      {"narrowing cone", [] { return KiPrimitiveCreateCone(&o, &top, 1.2, 0.4); }},
      {"torus", [] { return KiPrimitiveCreateTorus(&o, &tilt, 0.3, 1.1); }},
      {"reversed torus", [] { return KiPrimitiveCreateTorus(&o, &tilt, -0.3, 1.1); }},
      {"disk", [] { return KiPrimitiveCreateDisk(&o, &tilt, 0.25, 0.9); }},
      {"paraboloid", [] { return KiPrimitiveCreateParaboloid(&o, &top, 0.5, 1.0); }},
      {"helix", [] {
         // The length is the rise per turn: sqrt(0.09 + 0.04 + 2.25) is about 1.543, so 2.5 turns
         // climb about 3.86.
         const KtDoubleVector rise = vec(0.3, 0.2, 1.5);
         return KiPrimitiveCreateHelix(&o, &rise, 0.2, 0.9, 2.5);
       }},
  };
}

}  // namespace imtest

#endif
