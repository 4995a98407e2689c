// Picks on a scene of 100,000 triangles (500 tiles of 10 x 10 quadrilaterals split in
// two, each tile its own primitive at its own height): the pick under the image's
// centre pixel and the pick of a rectangle of the image, each against a brute-force
// loop over the same triangles in this program (Moller-Trumbore for the pixel's ray,
// no culling; a projection of every corner into the image for the rectangle). An
// interactive pick is to stay below 50 ms.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_geom_lists.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kiselect.h"
#include "kiview.h"

namespace {

constexpr int kTilesX = 25, kTilesY = 20, kCells = 10;  // 500 tiles x 200 triangles
constexpr KtNat32 kWidth = 640, kHeight = 512;

using P3 = std::array<float, 3>;

struct Scene {
  std::vector<P3> triangles;  // three corners each, as the meshes hold them
  _pref *list = nullptr;
  KtPoint eye = {12.5f, 10, 30};

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryGeometrySelection);
    KiSystemStart();
    std::vector<KtPrim *> prims;
    for (int ty = 0; ty < kTilesY; ++ty)
      for (int tx = 0; tx < kTilesX; ++tx) prims.push_back(tile(tx, ty));
    list = KiPrimitiveListCreate(KtNat32(prims.size()), prims.data());
    KiPrimitiveListSet(list);
    const KtPoint to = {12.5f, 10, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(nullptr, &eye, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 50);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1);
    KiViewSetClipping(nullptr, 1, 100);
    KiViewEvaluate(nullptr);
  }

  KtPrim *tile(int tx, int ty) {
    const float z = 0.05f * float((tx * 7 + ty * 3) % 5);
    std::vector<P3> points;
    for (int j = 0; j <= kCells; ++j)
      for (int i = 0; i <= kCells; ++i) points.push_back({tx + float(i) / kCells, ty + float(j) / kCells, z});
    std::vector<KtNat32> counts, indices;
    auto at = [](int i, int j) { return KtNat32(j * (kCells + 1) + i); };
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        const KtNat32 t[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
        for (const auto &tri : t) {
          counts.push_back(3);
          for (KtNat32 k : tri) {
            indices.push_back(k);
            triangles.push_back(points[k]);
          }
        }
      }
    KtNat32 code = KI_VERT_PROPERTY_WORLD;
    _data value;
    value.type = KI_TYPE_POINTER;
    value.value.ptr = points.data();
    return KiPrimitiveCreateMesh(KtInt32(counts.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

P3 sub(const P3 &a, const P3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 cross(const P3 &a, const P3 &b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
float dot(const P3 &a, const P3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Every hit distance of the ray, both sides counted.
int moller_trumbore(const std::vector<P3> &tris, const P3 &o, const P3 &d) {
  int hits = 0;
  for (size_t k = 0; k < tris.size(); k += 3) {
    const P3 e1 = sub(tris[k + 1], tris[k]), e2 = sub(tris[k + 2], tris[k]);
    const P3 p = cross(d, e2);
    const float det = dot(e1, p);
    if (std::fabs(det) < 1e-8f) continue;
    const float inv = 1 / det;
    const P3 s = sub(o, tris[k]);
    const float u = dot(s, p) * inv;
    if (u < 0 || u > 1) continue;
    const P3 q = cross(s, e1);
    const float v = dot(d, q) * inv;
    if (v < 0 || u + v > 1) continue;
    if (dot(e2, q) * inv > 0) ++hits;
  }
  return hits;
}

void BM_PixelPick(benchmark::State &state) {
  scene();
  int met = 0;
  for (auto _ : state) {
    _pref *ring = KiPrimitivePick(kWidth / 2, kHeight / 2);
    benchmark::DoNotOptimize(ring);
    met = 0;
    for (_pref *n = ring; n && (n != ring || met == 0); n = n->next) ++met;
    KiPrimitiveReferenceDestroy(ring, 0);
  }
  state.counters["primitives"] = met;
}
BENCHMARK(BM_PixelPick)->Unit(benchmark::kMillisecond);

void BM_PixelBruteForce(benchmark::State &state) {
  Scene &s = scene();
  KtPoint point;
  KtVector direction;
  const KtInt32 pixel[2] = {KtInt32(kWidth / 2), KtInt32(kHeight / 2)};
  KiViewProjectImageToWorld(pixel, &point, &direction);
  const P3 o = {s.eye.x, s.eye.y, s.eye.z}, d = {direction.x, direction.y, direction.z};
  int hits = 0;
  for (auto _ : state) benchmark::DoNotOptimize(hits = moller_trumbore(s.triangles, o, d));
  state.counters["triangles"] = hits;
}
BENCHMARK(BM_PixelBruteForce)->Unit(benchmark::kMillisecond);

const KtInt32 kRegion[4] = {200, 440, 150, 360};

void BM_RegionPick(benchmark::State &state) {
  scene();
  int selected = 0;
  for (auto _ : state) {
    _pref *out = nullptr;
    KsPrimitivePickInRegion(kRegion, 0, -1, 0, &out);
    benchmark::DoNotOptimize(out);
    selected = 0;
    for (_pref *n = out; n && (n != out || selected == 0); n = n->next) ++selected;
    KiPrimitiveReferenceDestroy(out, 0);
  }
  state.counters["primitives"] = selected;
}
BENCHMARK(BM_RegionPick)->Unit(benchmark::kMillisecond);

// Every corner into the image through the view's matrix, each triangle wholly inside
// the rectangle or not.
void BM_RegionBruteForce(benchmark::State &state) {
  Scene &s = scene();
  KtMatrix w2s, s2w;
  KiViewGetMatrices(nullptr, w2s, s2w);
  for (auto _ : state) {
    int inside = 0;
    for (size_t k = 0; k < s.triangles.size(); k += 3) {
      bool all = true;
      for (size_t c = 0; c < 3 && all; ++c) {
        const P3 &p = s.triangles[k + c];
        double h[4];
        for (int j = 0; j < 4; ++j) h[j] = p[0] * w2s[0][j] + p[1] * w2s[1][j] + p[2] * w2s[2][j] + w2s[3][j];
        const double x = h[0] / h[3] * kWidth, y = h[1] / h[3] * kHeight;
        all = x >= kRegion[0] && x <= kRegion[1] + 1 && y >= kRegion[2] && y <= kRegion[3] + 1;
      }
      inside += all;
    }
    benchmark::DoNotOptimize(inside);
    state.counters["triangles"] = inside;
  }
}
BENCHMARK(BM_RegionBruteForce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
