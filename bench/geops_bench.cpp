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
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "kigeops.h"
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

struct Tessellator {
  GLUtesselator *t = gluNewTess();
  std::vector<std::array<GLdouble, 3>> coords;
  explicit Tessellator(const std::vector<Point> &points) {
    gluTessCallback(t, GLU_TESS_BEGIN, reinterpret_cast<void(GLAPIENTRY *)()>(glu_begin));
    gluTessCallback(t, GLU_TESS_VERTEX, reinterpret_cast<void(GLAPIENTRY *)()>(glu_vertex));
    gluTessCallback(t, GLU_TESS_END, reinterpret_cast<void(GLAPIENTRY *)()>(glu_end));
    gluTessCallback(t, GLU_TESS_EDGE_FLAG, reinterpret_cast<void(GLAPIENTRY *)()>(glu_edge));
    gluTessCallback(t, GLU_TESS_COMBINE, reinterpret_cast<void(GLAPIENTRY *)()>(glu_combine));
    gluTessNormal(t, 0, 0, 1);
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

}  // namespace

BENCHMARK_MAIN();
