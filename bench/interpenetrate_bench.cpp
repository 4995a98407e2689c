// Interpenetration of two tessellated spheres crossing each other (process 0x160002
// over the current list) against CGAL's corefinement intersection polylines
// (Polygon_mesh_processing::surface_intersection) on the same triangles, in the
// same program. The spheres have 2,000 and 10,000 triangles each; the second is
// moved by 0.6 and turned a little so that no edge of one lies on the other.
//
// The process cuts the primitives it is given, so every iteration builds both
// meshes afresh with the timer paused. Each run reports "vs_cgal", the ratio of
// the two times (above 1: slower than CGAL), and the crossing segments CGAL found.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/intersection.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kigeops.h"
#include "kipoly.h"
#include "kisystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using P3 = std::array<float, 3>;

struct Sphere {
  std::vector<P3> points;
  std::vector<std::array<KtNat32, 3>> triangles;
};

// A latitude-longitude sphere of 2 x columns x (bands - 1) triangles, faces outward,
// turned by `turn` about the z axis and moved by `shift` along x.
Sphere sphere(KtNat32 columns, KtNat32 bands, float shift, float turn) {
  Sphere s;
  const double c = std::cos(turn), sn = std::sin(turn);
  auto put = [&](double x, double y, double z) {
    s.points.push_back({float(c * x - sn * y + shift), float(sn * x + c * y), float(z)});
  };
  put(0, 0, 1);
  for (KtNat32 b = 1; b < bands; ++b) {
    const double theta = M_PI * b / bands;
    for (KtNat32 k = 0; k < columns; ++k) {
      const double phi = 2 * M_PI * k / columns + 0.37 * b;
      put(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    }
  }
  put(0, 0, -1);
  const KtNat32 south = KtNat32(s.points.size() - 1);
  auto at = [&](KtNat32 band, KtNat32 k) { return 1 + (band - 1) * columns + k % columns; };
  for (KtNat32 k = 0; k < columns; ++k) s.triangles.push_back({0, at(1, k), at(1, k + 1)});
  for (KtNat32 b = 1; b + 1 < bands; ++b)
    for (KtNat32 k = 0; k < columns; ++k) {
      s.triangles.push_back({at(b, k), at(b + 1, k), at(b + 1, k + 1)});
      s.triangles.push_back({at(b, k), at(b + 1, k + 1), at(b, k + 1)});
    }
  for (KtNat32 k = 0; k < columns; ++k) s.triangles.push_back({south, at(bands - 1, k + 1), at(bands - 1, k)});
  return s;
}

KtPrim *ki_mesh(const Sphere &s) {
  std::vector<KtNat32> counts(s.triangles.size(), 3), indices;
  for (const auto &t : s.triangles) indices.insert(indices.end(), t.begin(), t.end());
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(s.points.data());
  return KiPrimitiveCreateMesh(KtInt32(s.triangles.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

Mesh cgal_mesh(const Sphere &s) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (const P3 &p : s.points) v.push_back(m.add_vertex(Kernel::Point_3(p[0], p[1], p[2])));
  for (const auto &t : s.triangles) m.add_face(v[t[0]], v[t[1]], v[t[2]]);
  return m;
}

struct Operators {
  Operators() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryGeometryOperators);
    KiSystemStart();
  }
};

// columns x bands chosen for 2 x columns x (bands - 1) triangles a sphere.
void BM_Interpenetrate(benchmark::State &state) {
  static Operators ops;
  const auto columns = KtNat32(state.range(0)), bands = KtNat32(state.range(1));
  const Sphere a = sphere(columns, bands, 0, 0), b = sphere(columns, bands, 0.6f, 0.05f);
  double ki = 0;
  size_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KtPrim *prims[2] = {ki_mesh(a), ki_mesh(b)};
    _pref *list = KiPrimitiveListCreate(2, prims);
    KiPrimitiveListSet(list);
    state.ResumeTiming();
    const auto start = Clock::now();
    const KtStatus st = KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE);
    ki += std::chrono::duration<double>(Clock::now() - start).count();
    ++calls;
    state.PauseTiming();
    if (KI_FAILED(st)) state.SkipWithError("interpenetration failed");
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(prims[0]);
    KiPrimitiveDestroy(prims[1]);
    state.ResumeTiming();
  }
  const Mesh ma = cgal_mesh(a), mb = cgal_mesh(b);
  std::vector<std::vector<Kernel::Point_3>> polylines;
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    polylines.clear();
    const auto start = Clock::now();
    CGAL::Polygon_mesh_processing::surface_intersection(ma, mb, std::back_inserter(polylines));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  size_t segments = 0;
  for (const auto &l : polylines) segments += l.size() > 1 ? l.size() - 1 : 0;
  state.counters["triangles"] = double(a.triangles.size());
  state.counters["cgal_segments"] = double(segments);
  state.counters["vs_cgal"] = calls ? (ki / double(calls)) / best : 0;
}
BENCHMARK(BM_Interpenetrate)->Args({40, 26})->Args({100, 51})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
