// 10^4 spheres made by the session manager's geometry creation (32 x 16 grid lines,
// normals, parametric coordinates and derivatives, welded seam and poles) against the
// anchor: the same grid's faces made one by one with KiPrimitiveCreatePolygon in a
// plain loop, in this binary. The ratio printed is creation time over anchor time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "geom/sn_geom.h"
#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"
#include "kixform.h"

namespace {

constexpr int kSpheres = 10000;
// Grid lines, not cells: 32 x 16 lines enclose 31 x 15 = 465 quads per sphere.
constexpr int kColumns = 32, kRows = 16;

struct Geometry {
  Geometry() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiSystemStart();
  }
};
// The static is built on the first call only, so both benchmarks can call start() and either can
// run alone under a filter.
void start() { static Geometry g; }

void BM_GeometryCreateSpheres(benchmark::State &state) {
  start();
  for (auto _ : state) {
    for (int i = 0; i < kSpheres; ++i) {
      KtPrim *p = ks_sn_geometry_create(kSnGeomSphere, 0, 1.0, 0, 0, 0, nullptr);
      benchmark::DoNotOptimize(p);
      // Destruction is inside the timed loop here and in the anchor, so both sides pay for it.
      KiPrimitiveDestroy(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSpheres);
}
BENCHMARK(BM_GeometryCreateSpheres)->Unit(benchmark::kMillisecond)->Iterations(3);

// The grid's corners with their normals and parametric coordinates.
struct Corner {
  KtFloat p[3], n[3], uv[2];
};
// Dividing by lines minus one makes the last line land on 1. Column 31 has u = 1 and th = 2 pi,
// the place of column 0 with another u, and all 32 corners of row 0 fall on the pole z = -1.
Corner corner(int r, int c) {
  const double u = c / double(kColumns - 1), v = r / double(kRows - 1);
  const double th = 2 * std::numbers::pi * u, ph = std::numbers::pi * v;
  const double x = std::sin(ph) * std::cos(th), y = std::sin(ph) * std::sin(th), z = -std::cos(ph);
  // The sphere has radius 1 about the origin, so the position serves as the normal too.
  return {{KtFloat(x), KtFloat(y), KtFloat(z)}, {KtFloat(x), KtFloat(y), KtFloat(z)}, {KtFloat(u), KtFloat(v)}};
}

void BM_AnchorPolygonLoop(benchmark::State &state) {
  start();
  std::vector<Corner> grid;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) grid.push_back(corner(r, c));
  // The order must match values[] below, which pairs with it entry by entry.
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_PARAMETRICCOORDS};
  std::vector<KtPrim *> faces;
  // Room for one sphere's 465 faces; clear() keeps the capacity, so the timed loop does not
  // reallocate.
  faces.reserve((kRows - 1) * (kColumns - 1));
  for (auto _ : state) {
    for (int i = 0; i < kSpheres; ++i) {
      for (int r = 0; r + 1 < kRows; ++r)
        for (int c = 0; c + 1 < kColumns; ++c) {
          KtFloat p[4][3], n[4][3], uv[4][2];
          // Corners go round the cell, not row by row: r = 1, c = 2 gives 34, 35, 67, 66.
          const int at[4] = {r * kColumns + c, r * kColumns + c + 1, (r + 1) * kColumns + c + 1,
                             (r + 1) * kColumns + c};
          for (int k = 0; k < 4; ++k) {
            const Corner &q = grid[static_cast<size_t>(at[k])];
            for (int j = 0; j < 3; ++j) p[k][j] = q.p[j], n[k][j] = q.n[j];
            uv[k][0] = q.uv[0], uv[k][1] = q.uv[1];
          }
          const _data values[] = {ki::data_ptr(p), ki::data_ptr(n), ki::data_ptr(uv)};
          // A null result is stored as well and skipped when the faces are destroyed.
          faces.push_back(KiPrimitiveCreatePolygon(4, 3, codes, values));
        }
      benchmark::DoNotOptimize(faces.data());
      for (KtPrim *f : faces)
        if (f) KiPrimitiveDestroy(f);
      faces.clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * kSpheres);
}
BENCHMARK(BM_AnchorPolygonLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    // The pair is looked up by benchmark name, the numerator first, so renaming either function
    // means changing it here.
    kibench::print_ratios(runs, "sphere creation over the polygon loop (10^4 spheres)",
                          {{"BM_GeometryCreateSpheres", "BM_AnchorPolygonLoop"}});
  });
}
