// The triangulation of 2-D segment rings (KiSegmentLoopTriangulate) against the
// OpenGL utility library's tessellator (gluTess) on the same rings in the same
// program: convex, star, spiral and keyhole rings of 10 to 10,000 corners, with the
// first good ear taken (mode A: the ring-length control at 3) and with the best ear
// chosen (mode B: the control at 0).
//
// Mode B is also timed as the straightforward search that keeps nothing from one ear
// search to the next ("B_plain", the same ears found more slowly).
//
// Each Ki benchmark also times the tessellator on its ring and reports the ratio of
// the two times as the counter "vs_glu" (above 1: slower than the tessellator).
//
// KiPrimitiveTriangulate is timed on polygons of 10^2 to 10^4 corners and on grids of
// 100 x 100 to 300 x 300 quads meshed with faces and every-pair swaps, against the
// tessellator on the same polygons projected into their plane ("vs_glu"); the strips
// of a grid of 10^6 triangles (KiPrimitiveTriMesh) against meshoptimizer's
// meshopt_stripify on the same triangles ("vs_meshopt"), with the triangles per strip
// of both.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.
#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kigeops.h"
#include "kipoly.h"
#include "kisystem.h"

namespace {

struct Point {
  double u, v;
};

enum Shape { kConvex, kStar, kSpiral, kKeyhole };

std::vector<Point> make(Shape shape, size_t n) {
  std::vector<Point> p;
  const double step = 2 * M_PI / double(n);
  switch (shape) {
    case kConvex:
      for (size_t i = 0; i < n; ++i) p.push_back({std::cos(i * step), std::sin(i * step)});
      break;
    case kStar:
      for (size_t i = 0; i < n; ++i) {
        const double r = i % 2 ? 0.5 : 1.0;
        p.push_back({r * std::cos(i * step), r * std::sin(i * step)});
      }
      break;
    case kSpiral: {
      // Out along one arm and back along a wider one: three turns, fewer for short rings.
      const size_t half = n / 2;
      const double turns = std::min(3.0, double(n) / 60);
      for (size_t i = half; i-- > 0;) {
        const double t = 2 * turns * M_PI * double(i) / double(half - 1), r = 3.5 + t;
        p.push_back({r * std::cos(t), r * std::sin(t)});
      }
      for (size_t i = 0; i < half; ++i) {
        const double t = 2 * turns * M_PI * double(i) / double(half - 1), r = 1 + t;
        p.push_back({r * std::cos(t), r * std::sin(t)});
      }
      std::reverse(p.begin(), p.end());
      break;
    }
    case kKeyhole: {
      // An outer ring counter-clockwise and a hole clockwise, joined by a bridge whose
      // ends occur twice.
      const size_t outer = n / 2, inner = n - outer - 2;
      for (size_t i = 0; i < outer; ++i) p.push_back({2 * std::cos(i * 2 * M_PI / outer), 2 * std::sin(i * 2 * M_PI / outer)});
      p.push_back(p.front());
      for (size_t i = 0; i < inner; ++i) p.push_back({std::cos(-double(i) * 2 * M_PI / inner), std::sin(-double(i) * 2 * M_PI / inner)});
      p.push_back(p[outer + 1]);
      break;
    }
  }
  return p;
}

/* ---- the segment rings ------------------------------------------------------------------------ */

struct Operators {
  Operators() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryGeometryOperators);
    KiSystemStart();
  }
};

size_t g_triangles = 0;
KtStatus count(void *, void *, void *) {
  ++g_triangles;
  return 0;
}

KtSegmentLoop *ring(const std::vector<Point> &points) {
  KtSegment *first = nullptr, *last = nullptr;
  for (const Point &q : points) {
    KtSegment *s = KiSegmentCreate(q.u, q.v, const_cast<Point *>(&q), nullptr);
    if (last)
      last->next = s;
    else
      first = s;
    last = s;
  }
  last->next = first;
  return KiSegmentLoopCreate(0, first, last, nullptr);
}

void set_threshold(KtNat32 corners) {
  _data d = {};
  d.type = KI_TYPE_NAT32;
  d.value.nat32 = corners;
  KiControlSet(KI_CTL_GEOPS_RING_THRESHOLD, &d);
}

/* ---- the tessellator ---------------------------------------------------------------------------- */

size_t g_glu_vertices = 0;
void GLAPIENTRY glu_begin(GLenum) {}
void GLAPIENTRY glu_vertex(void *) { ++g_glu_vertices; }
void GLAPIENTRY glu_end() {}
void GLAPIENTRY glu_edge(GLboolean) {}  // triangles only: no fans, no strips
void GLAPIENTRY glu_combine(GLdouble[3], void *[4], GLfloat[4], void **out) { *out = nullptr; }

// Triangles only, counted; polygons in the plane z = 0.
void set_callbacks(GLUtesselator *t) {
  gluTessCallback(t, GLU_TESS_BEGIN, reinterpret_cast<void(GLAPIENTRY *)()>(glu_begin));
  gluTessCallback(t, GLU_TESS_VERTEX, reinterpret_cast<void(GLAPIENTRY *)()>(glu_vertex));
  gluTessCallback(t, GLU_TESS_END, reinterpret_cast<void(GLAPIENTRY *)()>(glu_end));
  gluTessCallback(t, GLU_TESS_EDGE_FLAG, reinterpret_cast<void(GLAPIENTRY *)()>(glu_edge));
  gluTessCallback(t, GLU_TESS_COMBINE, reinterpret_cast<void(GLAPIENTRY *)()>(glu_combine));
  gluTessNormal(t, 0, 0, 1);
}

struct Tessellator {
  GLUtesselator *t = gluNewTess();
  std::vector<std::array<GLdouble, 3>> coords;
  explicit Tessellator(const std::vector<Point> &points) {
    set_callbacks(t);
    for (const Point &q : points) coords.push_back({q.u, q.v, 0});
  }
  ~Tessellator() { gluDeleteTess(t); }
  void run() {
    gluTessBeginPolygon(t, nullptr);
    gluTessBeginContour(t);
    for (auto &c : coords) gluTessVertex(t, c.data(), c.data());
    gluTessEndContour(t);
    gluTessEndPolygon(t);
  }
};

using Clock = std::chrono::steady_clock;

// The tessellator's time for one ring: the best of a few runs of a batch.
double glu_seconds(Tessellator &tess, size_t n) {
  const int batch = n >= 5000 ? 3 : n >= 500 ? 20 : 500;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) tess.run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / batch);
  }
  return best;
}

}  // namespace

void ks_go_set_plain_ear_search(bool plain);  // the module's, for tests and benchmarks

namespace {

void BM_Ki(benchmark::State &state, Shape shape, KtNat32 threshold, bool plain = false) {
  static Operators operators;
  ks_go_set_plain_ear_search(plain);
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<Point> points = make(shape, n);
  set_threshold(threshold);
  KtSegmentLoop *loop = ring(points);
  double ki = 0;
  size_t calls = 0;
  for (auto _ : state) {
    g_triangles = 0;
    const auto start = Clock::now();
    const KtStatus s = KiSegmentLoopTriangulate(loop, count, nullptr);
    ki += std::chrono::duration<double>(Clock::now() - start).count();
    ++calls;
    if (s) state.SkipWithError("triangulation failed");
    benchmark::DoNotOptimize(g_triangles);
  }
  state.counters["triangles"] = double(g_triangles);
  Tessellator tess(points);
  state.counters["vs_glu"] = (ki / double(calls)) / glu_seconds(tess, n);
  KiSegmentLoopDestroy(loop, nullptr);
  set_threshold(150);
  ks_go_set_plain_ear_search(false);
}

void BM_Glu(benchmark::State &state, Shape shape) {
  const size_t n = static_cast<size_t>(state.range(0));
  Tessellator tess(make(shape, n));
  for (auto _ : state) {
    g_glu_vertices = 0;
    tess.run();
    benchmark::DoNotOptimize(g_glu_vertices);
  }
  state.counters["triangles"] = double(g_glu_vertices / 3);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (long n : {10, 100, 1000, 10000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

// Mode B chooses among all the ears with every other corner tested: rings of ten
// thousand corners take it minutes, so it is timed up to a thousand; the plain search
// up to a hundred (a thousand-corner keyhole takes it about a minute).
void sizes_b(benchmark::internal::Benchmark *b) {
  for (long n : {10, 100, 1000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}
void sizes_plain(benchmark::internal::Benchmark *b) {
  for (long n : {10, 100}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_Ki, convex_A, kConvex, 3)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ki, convex_B, kConvex, 0)->Apply(sizes_b);
BENCHMARK_CAPTURE(BM_Ki, convex_B_plain, kConvex, 0, true)->Apply(sizes_plain);
BENCHMARK_CAPTURE(BM_Glu, convex, kConvex)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ki, star_A, kStar, 3)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ki, star_B, kStar, 0)->Apply(sizes_b);
BENCHMARK_CAPTURE(BM_Ki, star_B_plain, kStar, 0, true)->Apply(sizes_plain);
BENCHMARK_CAPTURE(BM_Glu, star, kStar)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ki, spiral_A, kSpiral, 3)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ki, spiral_B, kSpiral, 0)->Apply(sizes_b);
BENCHMARK_CAPTURE(BM_Ki, spiral_B_plain, kSpiral, 0, true)->Apply(sizes_plain);
BENCHMARK_CAPTURE(BM_Glu, spiral, kSpiral)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ki, keyhole_A, kKeyhole, 3)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ki, keyhole_B, kKeyhole, 0)->Apply(sizes_b);
BENCHMARK_CAPTURE(BM_Ki, keyhole_B_plain, kKeyhole, 0, true)->Apply(sizes_plain);
BENCHMARK_CAPTURE(BM_Glu, keyhole, kKeyhole)->Apply(sizes);

/* ---- primitives ------------------------------------------------------------------------------------------ */

struct Mesh {
  std::vector<std::array<float, 3>> points;
  std::vector<std::vector<KtNat32>> polygons;
  KtPrim *build() const {
    std::vector<KtNat32> counts, indices;
    for (const auto &p : polygons) {
      counts.push_back(KtNat32(p.size()));
      indices.insert(indices.end(), p.begin(), p.end());
    }
    KtNat32 code = KI_VERT_PROPERTY_WORLD;
    _data value = {};
    value.type = KI_TYPE_POINTER;
    value.value.ptr = const_cast<std::array<float, 3> *>(points.data());
    return KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
  }
};

// A star of n corners standing in a tilted plane.
Mesh polygon(size_t n) {
  Mesh m;
  const std::vector<Point> flat = make(kStar, n);
  std::vector<KtNat32> ring;
  for (size_t i = 0; i < flat.size(); ++i) {
    const double u = flat[i].u, v = flat[i].v;
    m.points.push_back({float(u), float(0.6 * v), float(0.8 * v)});
    ring.push_back(KtNat32(i));
  }
  m.polygons.push_back(ring);
  return m;
}

Mesh quad_grid(int n) {
  Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.points.push_back({float(i), float(j), 0});
  auto at = [&](int i, int j) { return KtNat32(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) m.polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  return m;
}

// The tessellator over every polygon of the mesh, each projected into its plane.
struct PolygonTessellator {
  GLUtesselator *t = gluNewTess();
  std::vector<std::vector<std::array<GLdouble, 3>>> coords;
  explicit PolygonTessellator(const Mesh &m) {
    set_callbacks(t);
    for (const auto &poly : m.polygons) {
      // The plane's basis: the polygons here are stars in the plane y = 0.75 z, or grid
      // cells in z = 0.
      std::vector<std::array<GLdouble, 3>> c;
      for (KtNat32 i : poly) {
        const auto &p = m.points[i];
        c.push_back({p[0], p[2] != 0 ? std::sqrt(double(p[1]) * p[1] + double(p[2]) * p[2]) * (p[2] < 0 ? -1 : 1) : p[1], 0});
      }
      coords.push_back(c);
    }
  }
  ~PolygonTessellator() { gluDeleteTess(t); }
  void run() {
    for (auto &c : coords) {
      gluTessBeginPolygon(t, nullptr);
      gluTessBeginContour(t);
      for (auto &x : c) gluTessVertex(t, x.data(), x.data());
      gluTessEndContour(t);
      gluTessEndPolygon(t);
    }
  }
};

template <typename F> double best_seconds(F f, int rounds, int batch) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / batch);
  }
  return best;
}

void set_swaps(KtPrim *p, KtEnum mode) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  _data d = {};
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = mode;
  KiMeshingRefinementSetCriterion(r, KI_MESHREF_EDGE_SWAP, &d);
  KiPrimitiveSetMeshingRefinement(p, r);
  KiMeshingRefinementDestroy(r);
}

// Each run triangulates a fresh primitive (made and destroyed outside the time).
void triangulate_bench(benchmark::State &state, const Mesh &m, KtEnum swaps) {
  static Operators operators;
  double ki = 0;
  size_t calls = 0, triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KtPrim *p = m.build();
    if (swaps) set_swaps(p, swaps);
    state.ResumeTiming();
    const auto start = Clock::now();
    const KtStatus s = KiPrimitiveTriangulate(p, swaps ? KI_TRIANGULATE_BY_REFINEMENT : KI_TRIANGULATE_NONE);
    ki += std::chrono::duration<double>(Clock::now() - start).count();
    ++calls;
    state.PauseTiming();
    if (s) state.SkipWithError("triangulation failed");
    _data n = {};
    KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_NPOLYS, &n);
    triangles = n.value.ptr ? *static_cast<KtNat32 *>(n.value.ptr) : 0;
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
  }
  state.counters["triangles"] = double(triangles);
  PolygonTessellator tess(m);
  const size_t corners = m.points.size();
  const double glu = best_seconds([&] { tess.run(); }, 3, corners > 20000 ? 1 : corners > 2000 ? 3 : 50);
  state.counters["vs_glu"] = (ki / double(calls)) / glu;
}

void BM_TriangulatePolygon(benchmark::State &state) { triangulate_bench(state, polygon(size_t(state.range(0))), 0); }
BENCHMARK(BM_TriangulatePolygon)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TriangulateGridSwapped(benchmark::State &state) {
  triangulate_bench(state, quad_grid(int(state.range(0))), KI_EDGE_SWAP_ALL);
}
BENCHMARK(BM_TriangulateGridSwapped)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);

/* ---- strips ------------------------------------------------------------------------------------------------------ */

void BM_Strips(benchmark::State &state) {
  static Operators operators;
  const int n = int(state.range(0));  // n x n cells, two triangles each
  Mesh m = quad_grid(n);
  std::vector<unsigned> indices;
  for (const auto &q : m.polygons) {
    for (unsigned k : {q[0], q[1], q[2], q[2], q[3], q[0]}) indices.push_back(k);
  }
  KtPrim *p = m.build();
  KiPrimitiveTriangulate(p, 0);
  double ki = 0;
  size_t calls = 0, strips = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const KtStatus s = KiPrimitiveTriMesh(p);
    ki += std::chrono::duration<double>(Clock::now() - start).count();
    ++calls;
    if (s) state.SkipWithError("strips failed");
  }
  _data v = {};
  KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TRI_MESH, &v);
  auto *mesh = v.value.ptr ? *static_cast<KtTriMesh **>(v.value.ptr) : nullptr;
  for (KtTriStrip *t = KiTriMeshGetTriStrip(mesh); t; t = KiTriStripGetNext(t)) ++strips;
  const double triangles = 2.0 * n * n;
  state.counters["triangles"] = triangles;
  state.counters["per_strip"] = strips ? triangles / double(strips) : 0;
  // meshoptimizer on the same triangles, strips separated by restart indices.
  std::vector<unsigned> out(meshopt_stripifyBound(indices.size()));
  size_t written = 0;
  const double meshopt = best_seconds(
      [&] { written = meshopt_stripify(out.data(), indices.data(), indices.size(), m.points.size(), ~0u); }, 3, 1);
  size_t restarts = 0;
  for (size_t i = 0; i < written; ++i) restarts += out[i] == ~0u;
  state.counters["meshopt_per_strip"] = triangles / double(restarts + 1);
  state.counters["vs_meshopt"] = (ki / double(calls)) / meshopt;
  KiPrimitiveDestroy(p);
}
BENCHMARK(BM_Strips)->Arg(707)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
