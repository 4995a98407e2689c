// Point, normal and first derivatives of a torus and a sphere evaluated through the
// class table, against the same formulas written inline here: "Slot" calls the
// class's call-back read from its table at each evaluation (the analytic class's own
// cost), "Table" goes through the surface framework (KiPrimitiveSurfacePoint,
// ...Normal, ...Derivs1: the primitive's class, data and range read from its
// properties and the parameters checked against the range first).
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kiimp.h"
#include "kimultit.h"
#include "kisurf.h"
#include "sf_internal.h"

namespace {

// Torus and Sphere each supply a primitive and the matching inline formulas, and the benchmark
// templates take either one as S. primitive<S>() starts the system and makes the primitive on
// first use; the table variants pass that primitive to the framework, the slot variants get its
// class and record through Held, and the inline ones call S directly. Every loop steps through the
// same lattice with next(), so the cost of making the parameters is part of all three figures.
// Results go to DoNotOptimize to keep the evaluations from being removed.
constexpr double kTwoPi = 6.283185307179586476925286766559, kPi = kTwoPi / 2;

// The frames of the primitives below: the axis +Z gives U = +X, V = +Y.
constexpr double kU[3] = {1, 0, 0}, kV[3] = {0, 1, 0}, kW[3] = {0, 0, 1};
// kMinor is the radius of the torus tube and kMajor the distance of the tube's centre from the
// axis, so the surface lies between 0.6 and 1.0 from the axis. kRadius belongs to the sphere.
constexpr double kMinor = 0.2, kMajor = 0.8, kRadius = 1.5;

// The first parameter turns round the axis and the second round the tube, a full turn each. For
// example (0, 0) gives the point (1, 0, 0), and (0.25, 0.5) gives (0, 0.6, 0) up to rounding.
struct Torus {
  static KtPrim *make() {
    const KtDoublePoint o{0, 0, 0};
    const KtDoubleVector z{0, 0, 1};
    // The minor radius is passed before the major one.
    return KiPrimitiveCreateTorus(&o, &z, kMinor, kMajor);
  }
  static void point(const double *uv, double *p) {
    const double t = kTwoPi * uv[0], f = kTwoPi * uv[1], c = std::cos(t), s = std::sin(t);
    // a is the point's distance from the axis and h its height along it.
    const double a = kMajor + kMinor * std::cos(f), h = kMinor * std::sin(f);
    for (int k = 0; k < 3; ++k) p[k] = a * (c * kU[k] + s * kV[k]) + h * kW[k];
  }
  static void normal(const double *uv, double *n) {
    const double t = kTwoPi * uv[0], f = kTwoPi * uv[1], c = std::cos(t), s = std::sin(t), cf = std::cos(f),
                 sf = std::sin(f);
    double len = 0;
    for (int k = 0; k < 3; ++k) {
      n[k] = cf * (c * kU[k] + s * kV[k]) + sf * kW[k];
      len += n[k] * n[k];
    }
    // The frame is orthonormal, so the length is already 1 up to rounding; the division is carried
    // out all the same and is part of the measured cost.
    len = 1 / std::sqrt(len);
    // The components are rounded to single precision before being stored as doubles, so they carry
    // only float accuracy.
    for (int k = 0; k < 3; ++k) n[k] = static_cast<float>(n[k] * len);
  }
  // The derivatives are taken with respect to the unit-square parameters, hence the factor of a
  // full turn on both. At (0, 0) du is about (0, 6.283, 0) and dv about (0, 0, 1.257).
  static void derivs(const double *uv, double *p, double *du, double *dv) {
    const double t = kTwoPi * uv[0], f = kTwoPi * uv[1], c = std::cos(t), s = std::sin(t), cf = std::cos(f),
                 sf = std::sin(f);
    const double a = kMajor + kMinor * cf, h = kMinor * sf;
    for (int k = 0; k < 3; ++k) {
      // radial points away from the axis and tangent is its derivative by the angle t, which is
      // why du needs only tangent.
      const double radial = c * kU[k] + s * kV[k], tangent = -s * kU[k] + c * kV[k];
      p[k] = a * radial + h * kW[k];
      du[k] = kTwoPi * a * tangent;
      dv[k] = kTwoPi * (-kMinor * sf * radial + kMinor * cf * kW[k]);
    }
  }
};

// The first parameter is a full turn round the axis, the second a half turn from the pole at -Z to
// the pole at +Z: (0, 0) gives (0, 0, -1.5) and (0, 0.5) gives (1.5, 0, 0) up to rounding.
struct Sphere {
  static KtPrim *make() {
    const KtDoublePoint o{0, 0, 0};
    return KiPrimitiveCreateSphere(&o, kRadius);
  }
  static void point(const double *uv, double *p) {
    const double t = kTwoPi * uv[0], c = std::cos(t), s = std::sin(t), sv = std::sin(kPi * uv[1]),
                 cv = std::cos(kPi * uv[1]);
    for (int k = 0; k < 3; ++k) p[k] = kRadius * sv * (c * kU[k] + s * kV[k]) - kRadius * cv * kW[k];
  }
  // The normal comes from the direction from the centre and not from a cross product of
  // derivatives, so it stays defined at the poles, where du vanishes.
  static void normal(const double *uv, double *n) {
    const double t = kTwoPi * uv[0], c = std::cos(t), s = std::sin(t), sv = std::sin(kPi * uv[1]),
                 cv = std::cos(kPi * uv[1]);
    double len = 0;
    for (int k = 0; k < 3; ++k) {
      n[k] = sv * (c * kU[k] + s * kV[k]) - cv * kW[k];
      len += n[k] * n[k];
    }
    len = 1 / std::sqrt(len);
    for (int k = 0; k < 3; ++k) n[k] = static_cast<float>(n[k] * len);
  }
  static void derivs(const double *uv, double *p, double *du, double *dv) {
    const double t = kTwoPi * uv[0], c = std::cos(t), s = std::sin(t), sv = std::sin(kPi * uv[1]),
                 cv = std::cos(kPi * uv[1]);
    for (int k = 0; k < 3; ++k) {
      const double radial = c * kU[k] + s * kV[k], tangent = -s * kU[k] + c * kV[k];
      p[k] = kRadius * sv * radial - kRadius * cv * kW[k];
      // At the second parameter 0 the sine is 0 and du is zero, while dv keeps its length of about
      // 4.712.
      du[k] = kTwoPi * kRadius * sv * tangent;
      // The factor is half a turn here, because the second parameter spans only pole to pole.
      dv[k] = kPi * kRadius * (cv * radial + sv * kW[k]);
    }
  }
};

// The statics belong to one instantiation, so Torus and Sphere each go through the setup once and
// keep a single primitive for all their benchmarks. The system has to be started before S::make()
// creates anything.
template <typename S> KtPrim *primitive() {
  static KtPrim *p = [] {
    static kibench::Kernel kernel;
    static bool started = [] {
      KiInstallModule(KiEntryMultiThread);
      KiInstallModule(KiEntryGeometry);
      KiInstallModule(KiEntrySurfaces);
      KiInstallModule(KiEntryImplicitGeometry);
      KiSystemStart();
      return true;
    }();
    (void)started;
    return S::make();
  }();
  return p;
}

// The parameter points walked: a 64 x 64 lattice of the unit square.
inline void next(double *uv, int &i) {
  // The index is advanced before use and wraps at 4096, so a walk begins at lattice point 1 and
  // reaches point 0 last.
  i = (i + 1) & 4095;
  // The low six bits give the column and the rest the row: i = 130 gives column 2, row 2. Dividing
  // by 63 makes the lattice include both 0 and 1.
  uv[0] = (i & 63) / 63.0;
  uv[1] = (i >> 6) / 63.0;
}

template <typename S> void BM_PointThroughTable(benchmark::State &state) {
  KtPrim *p = primitive<S>();
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    benchmark::DoNotOptimize(KiPrimitiveSurfacePoint(p, uv, out));
    benchmark::DoNotOptimize(out);
  }
}
template <typename S> void BM_PointInline(benchmark::State &state) {
  // The primitive is not used here, but the call runs the same setup as in the other variants,
  // ahead of the timed loop.
  primitive<S>();
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    S::point(uv, out);
    benchmark::DoNotOptimize(out);
  }
}
template <typename S> void BM_NormalThroughTable(benchmark::State &state) {
  KtPrim *p = primitive<S>();
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    benchmark::DoNotOptimize(KiPrimitiveSurfaceNormal(p, uv, out));
    benchmark::DoNotOptimize(out);
  }
}
template <typename S> void BM_NormalInline(benchmark::State &state) {
  primitive<S>();
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    S::normal(uv, out);
    benchmark::DoNotOptimize(out);
  }
}
template <typename S> void BM_DerivsThroughTable(benchmark::State &state) {
  KtPrim *p = primitive<S>();
  double uv[2] = {0, 0}, out[3], du[3], dv[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    benchmark::DoNotOptimize(KiPrimitiveSurfaceDerivs1(p, uv, out, du, dv));
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(du);
    benchmark::DoNotOptimize(dv);
  }
}
template <typename S> void BM_DerivsInline(benchmark::State &state) {
  primitive<S>();
  double uv[2] = {0, 0}, out[3], du[3], dv[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    S::derivs(uv, out, du, dv);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(du);
    benchmark::DoNotOptimize(dv);
  }
}

// The class and record of a primitive, read once; the slot is read per call.
template <typename S> struct Held {
  KtSurfaceClass *cls = nullptr;
  void *data = nullptr;
  // Calling primitive<S>() here ensures that the system is up and the primitive exists before it
  // is queried. The last argument is null because only the class and record are needed.
  Held() { KsQuerySurfacePrimitive(primitive<S>(), &cls, &data, nullptr); }
};

template <typename S> void BM_PointThroughSlot(benchmark::State &state) {
  // Being static, the query is done once, before the timed loop.
  static Held<S> h;
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    // The function type and the slot index have to be changed together, since calling through a
    // type that does not match the stored function is undefined.
    auto f = reinterpret_cast<KtSurfPointFunc>(h.cls->call_backs[KI_SURF_CLASS_POINT]);
    benchmark::DoNotOptimize(f(h.data, uv, out));
    benchmark::DoNotOptimize(out);
  }
}
template <typename S> void BM_NormalThroughSlot(benchmark::State &state) {
  static Held<S> h;
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    auto f = reinterpret_cast<KtSurfNormalFunc>(h.cls->call_backs[KI_SURF_CLASS_NORMAL]);
    benchmark::DoNotOptimize(f(h.data, uv, out));
    benchmark::DoNotOptimize(out);
  }
}
template <typename S> void BM_DerivsThroughSlot(benchmark::State &state) {
  static Held<S> h;
  double uv[2] = {0, 0}, out[3], du[3], dv[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    auto f = reinterpret_cast<KtSurfDerivsFunc>(h.cls->call_backs[KI_SURF_CLASS_DERIVS]);
    benchmark::DoNotOptimize(f(h.data, uv, out, du, dv));
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(du);
    benchmark::DoNotOptimize(dv);
  }
}

// Each quantity is registered as table, slot, inline, so the three figures to compare stand next
// to each other in the report.
BENCHMARK(BM_PointThroughTable<Torus>);
BENCHMARK(BM_PointThroughSlot<Torus>);
BENCHMARK(BM_PointInline<Torus>);
BENCHMARK(BM_NormalThroughTable<Torus>);
BENCHMARK(BM_NormalThroughSlot<Torus>);
BENCHMARK(BM_NormalInline<Torus>);
BENCHMARK(BM_DerivsThroughTable<Torus>);
BENCHMARK(BM_DerivsThroughSlot<Torus>);
BENCHMARK(BM_DerivsInline<Torus>);
BENCHMARK(BM_PointThroughTable<Sphere>);
BENCHMARK(BM_PointThroughSlot<Sphere>);
BENCHMARK(BM_PointInline<Sphere>);
BENCHMARK(BM_NormalThroughTable<Sphere>);
BENCHMARK(BM_NormalThroughSlot<Sphere>);
BENCHMARK(BM_NormalInline<Sphere>);
BENCHMARK(BM_DerivsThroughTable<Sphere>);
BENCHMARK(BM_DerivsThroughSlot<Sphere>);
BENCHMARK(BM_DerivsInline<Sphere>);

}  // namespace
BENCHMARK_MAIN();
