// The view module's hot paths against plain anchors in the same program:
//  - world-to-screen projection of 10,000,000 points through the current view,
//    against the OpenGL utility library's gluProject of the same points;
//  - projection and clipping of a 100,000-triangle grid of which half lies outside
//    the view (the triangles on the frustum's edges cut), against a minimal
//    Sutherland-Hodgman clipper over fixed arrays that projects, culls and clips the
//    same triangles without allocating.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines; the ratio is the view's time over the anchor's.
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <array>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_mesh.h"
#include "ki_geom_entities.h"
#include "kishaddb.h"
#include "kiview.h"

namespace {

constexpr size_t kPoints = 10'000'000;
constexpr int kColumns = 250, kRows = 200;  // 100,000 triangles

struct Views {
  Views() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiSystemStart();
  }
};

Views &views() {
  static Views v;
  return v;
}

struct Cloud {
  std::vector<KtPoint> points;
  KtMatrix model, projection;
  GLint viewport[4] = {0, 0, 768, 576};
  Cloud() {
    views();
    const KtPoint from = {10, -6, 4}, to = {0, 0, 0};
    const KtVector up = {0, 0, 1};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 50);
    KiViewEvaluate(nullptr);
    KiViewGetOpenGLMatrices(nullptr, model, projection);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> box(-3, 3);
    points.resize(kPoints);
    for (KtPoint &p : points) p = {box(random), box(random), box(random)};
  }
};

Cloud &cloud() {
  static Cloud c;
  return c;
}

void BM_ViewProjectWorldToScreen(benchmark::State &state) {
  Cloud &c = cloud();
  for (auto _ : state) {
    float sum = 0;
    for (const KtPoint &p : c.points) {
      KtHPoint h;
      KiViewProjectWorldToScreen(&p, &h);
      sum += h.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_ViewProjectWorldToScreen)->Unit(benchmark::kMillisecond);

void BM_Anchor_GluProject(benchmark::State &state) {
  Cloud &c = cloud();
  for (auto _ : state) {
    double sum = 0;
    for (const KtPoint &p : c.points) {
      GLdouble x, y, z;
      gluProject(p.x, p.y, p.z, &c.model[0][0], &c.projection[0][0], c.viewport, &x, &y, &z);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_Anchor_GluProject)->Unit(benchmark::kMillisecond);

/* ---- projection and clipping ------------------------------------------------------------------------ */

// The grid in the plane z = 0 seen from above: the view covers x from 0 to 125
// (half of it) and y from 0 to 200.
struct Grid {
  kibench::GridMesh mesh;
  Grid() {
    views();
    const KtNat32 codes[] = {KI_PRIM_PROPERTY_VERTS, KI_PRIM_PROPERTY_POLYS, KI_POLY_PROPERTY_NEXT,
                             KI_POLY_PROPERTY_VREFSCLIP, KI_POLY_PROPERTY_PLANE, KI_VERT_PROPERTY_SCREEN};
    mesh = kibench::grid_mesh(KiContentsMatch(std::size(codes), codes), kColumns, kRows, true);
    KiPolygonResetProperty(mesh.prim, nullptr, KI_POLY_PROPERTY_PLANE);
    const KtPoint from = {62.3f, 100.1f, 62.5f}, to = {62.3f, 100.1f, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90);
    KiViewSetResolution(nullptr, 500, 800, 1);
    KiViewSetClipping(nullptr, 1, 1000);
    KiViewEvaluate(nullptr);
  }
};

Grid &grid() {
  static Grid g;
  return g;
}

void BM_PrimitiveProjectAndClip(benchmark::State &state) {
  Grid &g = grid();
  for (auto _ : state) benchmark::DoNotOptimize(KiPrimitiveProjectAndClip(g.mesh.prim));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.mesh.faces));
}
BENCHMARK(BM_PrimitiveProjectAndClip)->Unit(benchmark::kMillisecond);

// A clipper of its own: vertices projected into an array, each triangle culled
// against the eye and clipped plane by plane over fixed arrays, screen point and
// world position interpolated at each cut.
struct Point {
  float s[4];
  float w[3];
};

int clip_against(const Point *in, int n, Point *out, int plane) {
  auto distance = [plane](const Point &p) {
    switch (plane) {
      case 0: return p.s[3] - p.s[0];
      case 1: return p.s[0];
      case 2: return p.s[1];
      case 3: return p.s[3] - p.s[1];
      case 4: return p.s[2];
      default: return p.s[3] - p.s[2];
    }
  };
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const Point &a = in[i], &b = in[(i + 1) % n];
    const float da = distance(a), db = distance(b);
    if (da > 0) out[m++] = a;
    if ((da > 0) != (db > 0)) {
      const float t = da / (da - db);
      Point &x = out[m++];
      for (int k = 0; k < 4; ++k) x.s[k] = a.s[k] + t * (b.s[k] - a.s[k]);
      for (int k = 0; k < 3; ++k) x.w[k] = a.w[k] + t * (b.w[k] - a.w[k]);
    }
  }
  return m;
}

void BM_Anchor_SutherlandHodgman(benchmark::State &state) {
  Grid &g = grid();
  const _view_config *r = KiViewGet()->data;
  const KtMatrix &m = r->screen_data->world_to_screen;
  const KtMatrix &s2w = r->screen_data->screen_to_world;
  const size_t n = g.mesh.verts.size();
  std::vector<float> world(3 * n);
  std::vector<Point> projected(n);
  for (size_t i = 0; i < n; ++i) {
    _data d = ki::data_none();
    KiVertexGetProperty(g.mesh.prim, g.mesh.verts[i], KI_VERT_PROPERTY_WORLD, &d);
    std::memcpy(&world[3 * i], d.value.ptr, 3 * sizeof(float));
  }
  std::unordered_map<KtVert *, uint32_t> index;
  for (size_t i = 0; i < n; ++i) index[g.mesh.verts[i]] = static_cast<uint32_t>(i);
  std::vector<std::array<uint32_t, 3>> triangles(g.mesh.faces);
  for (size_t f = 0; f < g.mesh.faces; ++f)
    for (int k = 0; k < 3; ++k) triangles[f][k] = index[g.mesh.corners[3 * f + k]];
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      const double x = world[3 * i], y = world[3 * i + 1], z = world[3 * i + 2];
      Point &p = projected[i];
      for (int j = 0; j < 4; ++j) p.s[j] = static_cast<float>(x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j]);
      std::memcpy(p.w, &world[3 * i], sizeof p.w);
    }
    size_t kept = 0;
    for (const auto &t : triangles) {
      const float *a = projected[t[0]].w, *b = projected[t[1]].w, *c = projected[t[2]].w;
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const float nx = u[1] * v[2] - u[2] * v[1], ny = u[2] * v[0] - u[0] * v[2], nz = u[0] * v[1] - u[1] * v[0];
      const float d = -(nx * a[0] + ny * a[1] + nz * a[2]);
      if (!(nx * s2w[2][0] + ny * s2w[2][1] + nz * s2w[2][2] + d * s2w[2][3] < 0)) continue;
      Point one[9], two[9];
      one[0] = projected[t[0]];
      one[1] = projected[t[1]];
      one[2] = projected[t[2]];
      int count = 3;
      for (int plane = 0; plane < 6 && count; ++plane) {
        count = clip_against(plane % 2 ? two : one, count, plane % 2 ? one : two, plane);
      }
      kept += count;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.mesh.faces));
}
BENCHMARK(BM_Anchor_SutherlandHodgman)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
